// The one Qt application object of the host's unit tests: a GUI
// application when an X display is there (the OpenGL tests need one), a
// core application otherwise.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>

namespace zanbeli_test {

inline bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

inline QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "zanbeli_unit_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      haveDisplay() ? new QApplication(argc, argv) : new QCoreApplication(argc, argv);
  return *app;
}

}  // namespace zanbeli_test
