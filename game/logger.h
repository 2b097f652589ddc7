// The host's reports: warnings and logs go to standard output; errors show a
// modal dialog (Abort or Ignore) and then go to standard error.  Texts are
// finished text: a "%" in them means nothing.
#pragma once

#include <string>

class Logger {
 public:
  static void warn(const std::string& text);
  static void log(const std::string& text);
  // Shows the error dialog, then writes the text to standard error.  Any
  // answer but Ignore asks the application to quit and is remembered, so
  // that an Abort given before the event loop runs still ends the program.
  // Once an Abort was given, errors go to standard error without a dialog.
  static void error(const std::string& text);

  // True once an error dialog was answered with anything but Ignore.
  static bool abortRequested();

  // The dialog itself: shows the text and answers true for Ignore.  The
  // default is a Qt message box; tests put a stand-in here.
  using Dialog = bool (*)(const std::string& text);
  static void setDialog(Dialog dialog);
  static void resetAbort();
};
