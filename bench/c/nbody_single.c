/* The n-body benchmark in single precision, computed exactly as the Kelo
 * program computes it: every value a 32-bit float, every operation rounded
 * to 32 bits in the same order, square roots taken in double and rounded,
 * and the decimal literals converted the way the Kelo tokenizer converts
 * them (digit by digit in float arithmetic), so that the printed energies
 * can be compared with the Kelo run.  Build: cc -O2 -o nbody_single
 * nbody_single.c -lm */
#include <math.h>
#include <stdio.h>

/* A Kelo float literal: integer part v = v * 10 + d, fraction digits
 * added with a scale divided by 10 at each digit, then the exponent's
 * power of ten (computed in double, rounded to float) times the value. */
static float lit(const char* s) {
  float value = 0.0f;
  int negative = 0;
  if (*s == '-') { negative = 1; ++s; }
  while (*s >= '0' && *s <= '9') value = value * 10.0f + (float)(*s++ - '0');
  if (*s == '.') {
    float scale = 1.0f, fraction = 0.0f;
    ++s;
    while (*s >= '0' && *s <= '9') {
      scale = scale / 10.0f;
      fraction = fraction + (float)(*s++ - '0') * scale;
    }
    value = fraction + value;
  }
  if (*s == 'e' || *s == 'E') {
    int sign = 1, exponent = 0;
    ++s;
    if (*s == '-') { sign = -1; ++s; } else if (*s == '+') { ++s; }
    while (*s >= '0' && *s <= '9') exponent = exponent * 10 + (*s++ - '0');
    value = (float)pow(10.0, (double)(sign * exponent)) * value;
  }
  /* A leading minus is the negation operator applied to the literal. */
  return negative ? -value : value;
}

static float ksqrt(float v) { return (float)sqrt((double)v); }

#define N 5
static float x[N], y[N], z[N], vx[N], vy[N], vz[N], mass[N];

static float energy(void) {
  float e = lit("0.0");
  for (int i = 0; i < N; i++) {
    e = e + lit("0.5") * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
    for (int j = i + 1; j < N; j++) {
      float dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
      e = e - mass[i] * mass[j] / ksqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return e;
}

static void advance(float dt) {
  for (int i = 0; i < N; i++) {
    float xi = x[i], yi = y[i], zi = z[i], mi = mass[i];
    for (int j = i + 1; j < N; j++) {
      float dx = xi - x[j], dy = yi - y[j], dz = zi - z[j];
      float d2 = dx * dx + dy * dy + dz * dz;
      float mag = dt / (d2 * ksqrt(d2));
      float mj = mass[j];
      vx[i] = vx[i] - dx * mj * mag;
      vy[i] = vy[i] - dy * mj * mag;
      vz[i] = vz[i] - dz * mj * mag;
      vx[j] = vx[j] + dx * mi * mag;
      vy[j] = vy[j] + dy * mi * mag;
      vz[j] = vz[j] + dz * mi * mag;
    }
  }
  for (int i = 0; i < N; i++) {
    x[i] = x[i] + dt * vx[i];
    y[i] = y[i] + dt * vy[i];
    z[i] = z[i] + dt * vz[i];
  }
}

int main(void) {
  const float pi = lit("3.141592653589793");
  const float solar_mass = lit("4.0") * pi * pi;
  const float days = lit("365.24");
  const char* px[N] = {"0.0", "4.84143144246472090e+00", "8.34336671824457987e+00",
                       "1.28943695621391310e+01", "1.53796971148509165e+01"};
  const char* py[N] = {"0.0", "-1.16032004402742839e+00", "4.12479856412430479e+00",
                       "-1.51111514016986312e+01", "-2.59193146099879641e+01"};
  const char* pz[N] = {"0.0", "-1.03622044471123109e-01", "-4.03523417114321381e-01",
                       "-2.23307578892655734e-01", "1.79258772950371181e-01"};
  const char* pvx[N] = {"0.0", "1.66007664274403694e-03", "-2.76742510726862411e-03",
                        "2.96460137564761618e-03", "2.68067772490389322e-03"};
  const char* pvy[N] = {"0.0", "7.69901118419740425e-03", "4.99852801234917238e-03",
                        "2.37847173959480950e-03", "1.62824170038242295e-03"};
  const char* pvz[N] = {"0.0", "-6.90460016972063023e-05", "2.30417297573763929e-05",
                        "-2.96589568540237556e-05", "-9.51592254519715870e-05"};
  const char* pm[N] = {NULL, "9.54791938424326609e-04", "2.85885980666130812e-04",
                       "4.36624404335156298e-05", "5.15138902046611451e-05"};
  for (int i = 0; i < N; i++) {
    x[i] = lit(px[i]);
    y[i] = lit(py[i]);
    z[i] = lit(pz[i]);
    /* The sun's velocity literals are plain 0.0; the planets' are scaled
     * by the days per year. */
    vx[i] = i == 0 ? lit("0.0") : lit(pvx[i]) * days;
    vy[i] = i == 0 ? lit("0.0") : lit(pvy[i]) * days;
    vz[i] = i == 0 ? lit("0.0") : lit(pvz[i]) * days;
    mass[i] = i == 0 ? solar_mass : lit(pm[i]) * solar_mass;
  }
  float mx = lit("0.0"), my = lit("0.0"), mz = lit("0.0");
  for (int i = 0; i < N; i++) {
    mx = mx + vx[i] * mass[i];
    my = my + vy[i] * mass[i];
    mz = mz + vz[i] * mass[i];
  }
  vx[0] = lit("0.0") - mx / solar_mass;
  vy[0] = lit("0.0") - my / solar_mass;
  vz[0] = lit("0.0") - mz / solar_mass;
  printf("%g\n", (double)energy());
  for (int step = 0; step < 100000; step++) advance(lit("0.01"));
  printf("%g\n", (double)energy());
  return 0;
}
