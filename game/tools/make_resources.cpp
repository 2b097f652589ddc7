// Writes the game's resources: the sprite sheet resource/chara.png, the
// 8x8 font resource/font.png and the three sound effects resource/shot.wav,
// resource/hit.wav and resource/combo.wav.  Everything is drawn and
// synthesized here, so the files can be made again at any time:
//
//   make_resources [output directory, default "resource"]
//
// Sheet layout of chara.png (128 x 64, 8-bit RGBA, transparent background):
//   (0, 0)   player ship, 16 x 16, two frames (16 apart): idle, thrust
//   (0, 16)  enemy "bug", two frames; (32, 16) enemy "saucer", two frames;
//   (64, 16) enemy "dart", two frames
//   (0, 32)  player shot, 8 x 8 cell; (8, 32) enemy bullet, 8 x 8 cell
//   (0, 48)  explosion, 16 x 16, four frames
// Font layout of font.png (128 x 32): the characters 32 to 95 (space to
// "_") in ASCII order, 16 to a row, 8 x 8 each, white on transparent; the
// cell of character c is at ((c - 32) % 16 * 8, (c - 32) / 16 * 8).
#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- pictures -----------------------------------------------------------------

QRgb paletteColor(char c) {
  // The letters are the alphabet of the picture tables below. A dot, like any letter not listed,
  // falls to the default with alpha 0, which blit takes as "leave this pixel alone"; a mistyped
  // letter therefore shows up as a hole.
  switch (c) {
    case 'W': return qRgba(255, 255, 255, 255);
    case 'L': return qRgba(170, 180, 200, 255);
    case 'K': return qRgba(80, 88, 110, 255);
    case 'B': return qRgba(40, 90, 220, 255);
    case 'C': return qRgba(90, 220, 255, 255);
    case 'R': return qRgba(220, 40, 50, 255);
    case 'O': return qRgba(255, 140, 30, 255);
    case 'Y': return qRgba(255, 230, 60, 255);
    case 'G': return qRgba(60, 200, 80, 255);
    case 'D': return qRgba(20, 110, 50, 255);
    case 'P': return qRgba(150, 70, 200, 255);
    case 'M': return qRgba(240, 80, 200, 255);
    case 'h': return qRgba(255, 255, 255, 128);  // half-transparent glow
    default: return qRgba(0, 0, 0, 0);
  }
}

void blit(QImage& image, int x0, int y0, const std::vector<std::string>& rows) {
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      QRgb c = paletteColor(rows[y][x]);
      // Pixels are replaced, not blended: an 'h' stores its alpha of 128 in the sheet and mixes
      // with the background only when the sprite is drawn. Nothing here clips to a cell, so a
      // picture with too many rows or columns would spill into its neighbour.
      if (qAlpha(c)) image.setPixel(x0 + static_cast<int>(x), y0 + static_cast<int>(y), c);
    }
  }
}

const std::vector<std::string> kShip = {
    ".......WW.......",
    ".......WW.......",
    "......WCCW......",
    "......WCCW......",
    ".....WLCCLW.....",
    ".....WLBBLW.....",
    "..R..WLBBLW..R..",
    "..R.WLLBBLLW.R..",
    "..WWLLLBBLLLWW..",
    ".WLLLLBBBBLLLLW.",
    "WLLLBBKWWKBBLLLW",
    "WLLBB.KLLK.BBLLW",
    "WLB...KLLK...BLW",
    ".W....RYYR....W.",
    ".......YY.......",
    "................",
};

std::vector<std::string> shipThrust() {
  // Works on a copy and replaces only the last three rows, so the hull stays identical in both
  // frames and a change to rows 0 to 12 of kShip reaches the thrust frame by itself.
  std::vector<std::string> rows = kShip;
  rows[13] = ".W....OYYO....W.";
  rows[14] = "......OYYO......";
  rows[15] = ".......OO.......";
  return rows;
}

// Rows 3 to 7, the head and body, are the same in both frames; only the feelers above and the legs
// below move. Keep them in step when editing, or the body will jitter as the frames alternate.
const std::vector<std::string> kBug[2] = {
    {
        "................",
        "...D........D...",
        "....D......D....",
        "....GGGGGGGG....",
        "...GGGGGGGGGG...",
        "..GGWRGGGGWRGG..",
        ".GGGWWGGGGWWGGG.",
        ".GGGGGGGGGGGGGG.",
        "GG.GGGDDDDGGG.GG",
        "G..GG.GGGG.GG..G",
        "G..G........G..G",
        "...GG......GG...",
        "................",
        "................",
        "................",
        "................",
    },
    {
        "................",
        "..D..........D..",
        "...D........D...",
        "....GGGGGGGG....",
        "...GGGGGGGGGG...",
        "..GGWRGGGGWRGG..",
        ".GGGWWGGGGWWGGG.",
        ".GGGGGGGGGGGGGG.",
        ".GGGGGDDDDGGGGG.",
        "..GGG.GGGG.GGG..",
        "...G..G..G..G...",
        "..G..G....G..G..",
        "................",
        "................",
        "................",
        "................",
    },
};

// The frames differ in two rows only: the M lights of row 7 move one pixel right, from columns 4,
// 7 and 10 to 5, 8 and 11, and the K marks of row 10 shift with an extra pair added.
const std::vector<std::string> kSaucer[2] = {
    {
        "................",
        "................",
        "................",
        "......CCCC......",
        ".....CWWCCC.....",
        "....CWCCCCCC....",
        "...PPPPPPPPPP...",
        "..PPMPPMPPMPPP..",
        ".PPPPPPPPPPPPPP.",
        "..KPPPPPPPPPPK..",
        "....KK.KK.KK....",
        "................",
        "................",
        "................",
        "................",
        "................",
    },
    {
        "................",
        "................",
        "................",
        "......CCCC......",
        ".....CWWCCC.....",
        "....CWCCCCCC....",
        "...PPPPPPPPPP...",
        "..PPPMPPMPPMPP..",
        ".PPPPPPPPPPPPPP.",
        "..KPPPPPPPPPPK..",
        "...KK.KK.KK.KK..",
        "................",
        "................",
        "................",
        "................",
        "................",
    },
};

// Rows 5 to 9 match in both frames. The second one starts the wing tips a row lower, at row 2
// instead of 1, and turns row 10 of the tail from red to orange.
const std::vector<std::string> kDart[2] = {
    {
        "................",
        "RR............RR",
        ".RR..........RR.",
        "..RR...RR...RR..",
        "...RR.RRRR.RR...",
        "....RRROORRR....",
        "....RROYYORR....",
        ".....OYWWYO.....",
        ".....OYYYYO.....",
        "......OOOO......",
        ".......RR.......",
        ".......RR.......",
        "................",
        "................",
        "................",
        "................",
    },
    {
        "................",
        "................",
        "RR............RR",
        ".RR....RR....RR.",
        "..RRR.RRRR.RRR..",
        "....RRROORRR....",
        "....RROYYORR....",
        ".....OYWWYO.....",
        ".....OYYYYO.....",
        "......OOOO......",
        ".......OO.......",
        ".......RR.......",
        "................",
        "................",
        "................",
        "................",
    },
};

// Only the top six rows and the middle two columns hold the shot; the rest of the 8 x 8 cell is
// transparent, so the visible shape is smaller than the cell and sits towards its top.
const std::vector<std::string> kPlayerShot = {
    "...hh...",
    "...WW...",
    "...WW...",
    "...YY...",
    "...YY...",
    "...OO...",
    "........",
    "........",
};

// Symmetric in both directions, with an empty border one pixel wide that keeps it apart from the
// shot in the neighbouring cell.
const std::vector<std::string> kEnemyBullet = {
    "........",
    "..hMMh..",
    ".hMWWMh.",
    ".MWWWWM.",
    ".MWWWWM.",
    ".hMWWMh.",
    "..hMMh..",
    "........",
};

// A deterministic scatter for the explosion's sparks.
uint32_t nextRandom(uint32_t& state) {
  // A linear congruential step; the unsigned product wraps modulo 2^32 by definition, so the
  // sequence is the same on every platform. The answer comes from bits 16 to 30, giving 0 to
  // 32767, because the lowest bits of such a generator repeat after very few steps. From state
  // 12345 the first answer is 21468.
  state = state * 1103515245u + 12345u;
  return (state >> 16) & 0x7FFF;
}

void drawExplosion(QImage& image, int x0, int y0, int frame) {
  // The middle of a 16-pixel cell lies between pixels 7 and 8, hence 7.5, which keeps the ring
  // symmetric before sparks are removed.
  const double cx = 7.5;
  const double cy = 7.5;
  // The ring grows with the frame: outer is 2.5, 4.3, 6.1, 7.9 and inner 0, 1.7, 3.1, 4.5 for
  // frames 0 to 3. Frame 0 is thus a full disc, and the later ones open up around an empty middle.
  const double outer = 2.5 + 1.8 * frame;
  const double inner = frame == 0 ? 0.0 : outer - 2.2 - 0.4 * frame;
  // Each frame has its own fixed seed (7, 38, 69, 100), so its gaps differ from the other frames'
  // but come out the same on every run.
  uint32_t seed = 7u + static_cast<uint32_t>(frame) * 31u;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      double d = std::hypot(x - cx, y - cy);
      // This test comes before the random one, so numbers are used up only for pixels inside the
      // ring; swapping the two would change the pattern of gaps.
      if (d > outer || d < inner) continue;
      // Later frames break up into sparks.
      if (frame >= 2 && nextRandom(seed) % 4 == 0) continue;
      // How far the pixel lies across the ring, 0 at the inner edge and 1 at the outer. In frame
      // 1, pixel (10, 7) has d = 2.55 and t = (2.55 - 1.7) / 2.6 = 0.33, so it is white; pixel
      // (11, 7) has d = 3.54 and t = 0.71, so it is orange. The 0.001 guards the division should
      // the radii ever meet.
      double t = (d - inner) / std::max(outer - inner, 0.001);
      char c = t < 0.35 ? (frame < 2 ? 'W' : 'Y') : t < 0.7 ? 'Y' : frame < 3 ? 'O' : 'R';
      image.setPixel(x0 + x, y0 + y, paletteColor(c));
    }
  }
}

QImage makeCharacters() {
  QImage image(128, 64, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, and blit skips transparent ones, so without this fill the
  // gaps would keep whatever was in memory.
  image.fill(qRgba(0, 0, 0, 0));
  blit(image, 0, 0, kShip);
  blit(image, 16, 0, shipThrust());
  // Both frames of an enemy sit side by side: the second saucer, for example, lands at x = 32 + 16
  // = 48, just before the first dart at 64.
  for (int f = 0; f < 2; ++f) {
    blit(image, 0 + 16 * f, 16, kBug[f]);
    blit(image, 32 + 16 * f, 16, kSaucer[f]);
    blit(image, 64 + 16 * f, 16, kDart[f]);
  }
  blit(image, 0, 32, kPlayerShot);
  blit(image, 8, 32, kEnemyBullet);
  for (int f = 0; f < 4; ++f) drawExplosion(image, 16 * f, 48, f);
  return image;
}

// ---- the font -------------------------------------------------------------------

// 5 x 7 glyphs, drawn at (1, 0) of their 8 x 8 cell.
const std::map<char, std::vector<std::string>> kGlyphs = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
    {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
    {'*', {".....", "#.#.#", ".###.", "#####", ".###.", "#.#.#", "....."}},
    {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
    {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
    {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
    {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
    {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
    {'#', {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}},
    {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
};

QImage makeFont() {
  QImage image(128, 32, QImage::Format_ARGB32);
  image.fill(qRgba(0, 0, 0, 0));
  // Only characters 32 to 95 have a cell: a lower-case 'a' would give index 65 and y0 = 32, below
  // the image. Characters in that range without an entry, such as the space, keep an empty cell.
  for (const auto& [ch, rows] : kGlyphs) {
    int index = static_cast<unsigned char>(ch) - 32;
    // The extra 1 leaves the cell's left column empty, so glyphs drawn cell by cell do not touch.
    // For 'A', 65 - 32 = 33 is column 1 of row 2, so x0 = 9 and y0 = 16.
    int x0 = index % 16 * 8 + 1;
    int y0 = index / 16 * 8;
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 5; ++x) {
        // The indexing is unchecked, so every glyph needs 7 rows of 5 characters; a shorter one
        // would be read past its end.
        if (rows[y][x] == '#') image.setPixel(x0 + x, y0 + y, qRgba(255, 255, 255, 255));
      }
    }
  }
  return image;
}

// ---- sounds ---------------------------------------------------------------------

constexpr int SampleRate = 22050;
constexpr double Pi = 3.14159265358979323846;

// Low byte first, as WAV files want it, whatever the byte order of the machine; bits above the
// lowest 16 are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  // The low half goes first, to keep the whole number little-endian: 22050, or 0x5622, becomes the
  // bytes 22 56 00 00.
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A RIFF WAVE file of 16-bit signed PCM, one channel.
bool writeWav(const QString& path, const std::vector<double>& samples) {
  std::vector<uint8_t> out;
  uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The size counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36, plus the samples. The shot's 1984 samples take 3968 bytes, so 4004 is
  // written here and the file is 4012 bytes long.
  put32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, SampleRate);
  // Bytes per second, then below it bytes per sample frame and bits per sample; all three must
  // change together if the sample width or the channel count does.
  put32(out, SampleRate * 2);
  put16(out, 2);
  put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put32(out, dataBytes);
  for (double s : samples) {
    // Without the clamp a sum beyond 1 would not fit 16 bits and could flip its sign, heard as a
    // click. Scaling by 32767 keeps both ends in range: -1 becomes -32767, whose two's complement
    // bits, 0x8001, go out as 01 80.
    double clamped = std::max(-1.0, std::min(1.0, s));
    put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(clamped * 32767.0))));
  }
  // Binary mode matters on Windows, where text mode would insert a byte before each sample byte
  // equal to a line feed.
  std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  // fclose stands first so that the file is closed even after a short write; it can also fail
  // itself, when the last buffered bytes cannot be written.
  return std::fclose(file) == 0 && ok;
}

// A short square-wave blip falling from 1400 Hz to 300 Hz.
std::vector<double> makeShot() {
  // 90 ms, or 1984 samples. The multiplication has to come first, since 9 / 100 alone is 0 in
  // integers.
  const int n = SampleRate * 9 / 100;
  std::vector<double> samples(n);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / n;
    // Falls by equal ratios rather than equal steps, which the ear hears as an even slide:
    // halfway, at t = 0.5, it is at about 648 Hz, not 850.
    double frequency = 1400.0 * std::pow(300.0 / 1400.0, t);
    // Adding up cycles sample by sample keeps the wave continuous while the frequency changes;
    // multiplying the current frequency by the elapsed time would give a different pitch.
    phase += frequency / SampleRate;
    double square = std::fmod(phase, 1.0) < 0.5 ? 1.0 : -1.0;
    // Rises over 40 samples, about 2 ms, to avoid a click at the start, then falls with the square
    // of the time left: a quarter of full level at t = 0.5.
    double envelope = std::min(1.0, i / 40.0) * (1.0 - t) * (1.0 - t);
    samples[i] = 0.45 * square * envelope;
  }
  return samples;
}

// A burst of low-passed noise with a low thump under it.
std::vector<double> makeHit() {
  const int n = SampleRate * 22 / 100;
  std::vector<double> samples(n);
  uint32_t seed = 12345u;
  double filtered = 0;
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / n;
    // Maps 0 to 32767 onto exactly -1 to 1. The first number, 21468, gives about 0.31.
    double noise = static_cast<double>(nextRandom(seed)) / 16383.5 - 1.0;
    // The filter closes as the burst decays.
    double k = 0.6 - 0.45 * t;
    // A one-pole low-pass: each sample moves the output by the share k towards the noise. At first
    // k is 0.6, so a noise of 0.31 moves it from 0 to 0.19; by the end k is near 0.15 and only the
    // duller part gets through.
    filtered += k * (noise - filtered);
    // Since t grows along with i, the pitch heard falls twice as fast as the factor in brackets:
    // at t = 0.5 it is 110 - 120 * 0.5 = 50 Hz.
    double thump = std::sin(2 * Pi * (110.0 - 60.0 * t) * i / SampleRate);
    double envelope = std::exp(-5.0 * t) * std::min(1.0, i / 20.0);
    // The weights add up to 1.1, so a peak could pass 1 in principle; writeWav clamps it.
    samples[i] = (0.7 * filtered + 0.4 * thump) * envelope;
  }
  return samples;
}

// A rising arpeggio of three triangle-wave notes, the last one ringing on.
std::vector<double> makeCombo() {
  const double notes[] = {1046.5, 1318.5, 1568.0, 2093.0};
  // 1212 samples for each of the first three notes; the fourth gets another 3307, for 6943 in all,
  // about 0.31 seconds.
  const int step = SampleRate * 55 / 1000;
  const int n = step * 3 + SampleRate * 15 / 100;
  std::vector<double> samples(n);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    // The limit of 3 holds the last note through its longer tail: sample 5000 would give 5000 /
    // 1212 = 4, past the end of notes.
    int note = std::min(i / step, 3);
    phase += notes[note] / SampleRate;
    double p = std::fmod(phase, 1.0);
    // Runs from 1 at p = 0 through 0 at 0.25 down to -1 at 0.5, and back up.
    double triangle = 4.0 * std::fabs(p - 0.5) - 1.0;
    // The position within the current note, from 0 towards 1, measured against that note's own
    // length: sample 5000 is 1364 into the last note, and 1364 / 3307 = 0.41.
    double local = static_cast<double>(i - note * step) / (note < 3 ? step : n - 3 * step);
    // Each note starts again from silence over 30 samples, which hides the jump in level from the
    // one before. The first three sink to 0.6 of their level, while the last dies away
    // exponentially, to about 0.24 at local = 0.41.
    double envelope = std::min(1.0, (i - note * step) / 30.0) *
                      (note < 3 ? 1.0 - 0.4 * local : std::exp(-3.5 * local));
    samples[i] = 0.5 * triangle * envelope;
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resource");
  // Creates missing parent directories too and succeeds if the directory exists. Its answer is not
  // needed, because a directory that could not be made lets the writes below fail.
  QDir().mkpath(dir);
  // The &= below does not short-circuit, so one failed file does not keep the others from being
  // written; a single failure is still enough for exit code 1.
  bool ok = true;
  // RGBA8888 keeps the PNGs at 8 bits a channel with alpha.
  ok &= makeCharacters().convertToFormat(QImage::Format_RGBA8888).save(dir + "/chara.png", "PNG");
  ok &= makeFont().convertToFormat(QImage::Format_RGBA8888).save(dir + "/font.png", "PNG");
  ok &= writeWav(dir + "/shot.wav", makeShot());
  ok &= writeWav(dir + "/hit.wav", makeHit());
  ok &= writeWav(dir + "/combo.wav", makeCombo());
  if (!ok) {
    std::fprintf(stderr, "make_resources: could not write every file to %s\n",
                 dir.toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
