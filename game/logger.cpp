#include "game/logger.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>

namespace {

bool showErrorBox(const std::string& text) {
  // The dialog needs a running GUI application; without one the answer is
  // Abort, so the error still ends the program.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("error"), QString::fromUtf8(text.c_str()),
                  QMessageBox::Abort | QMessageBox::Ignore);
  box.setDefaultButton(QMessageBox::NoButton);
  return box.exec() == QMessageBox::Ignore;
}

Logger::Dialog g_dialog = showErrorBox;
bool g_abort = false;

void writeLine(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace

void Logger::warn(const std::string& text) { writeLine(stdout, text); }

void Logger::log(const std::string& text) { writeLine(stdout, text); }

void Logger::error(const std::string& text) {
  // After an Abort the program is on its way out; the frame still in
  // flight then (or a later start-up step) may fail again, and its error
  // goes to standard error only, so that one Abort is enough to end.
  if (g_abort) {
    writeLine(stderr, text);
    return;
  }
  bool ignored = g_dialog(text);
  writeLine(stderr, text);
  if (!ignored) {
    g_abort = true;
    // Ends the event loop once control returns to it; before the loop runs
    // this does nothing, which is why the answer is also remembered.
    if (QCoreApplication::instance()) QCoreApplication::quit();
  }
}

bool Logger::abortRequested() { return g_abort; }

void Logger::setDialog(Dialog dialog) { g_dialog = dialog ? dialog : showErrorBox; }

void Logger::resetAbort() { g_abort = false; }
