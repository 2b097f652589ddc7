// The engine set-up of the host: it owns the host's platform libraries,
// starts the engine on them and installs the message templates, and tears
// the engine down again.  The host makes one and calls start from its main
// function, so nothing depends on the order of static initialisation.
#pragma once

#include "kelo/lib/platform.h"
#include "kelo/lib/system_libs.h"

namespace kelo {

class EngineSetup {
 public:
  EngineSetup() = default;
  EngineSetup(const EngineSetup&) = delete;
  EngineSetup& operator=(const EngineSetup&) = delete;
  // An engine still running on these libraries is torn down first: it must
  // not outlive them.
  ~EngineSetup();

  // Starts the engine with the four libraries below and the given
  // allocator (the default one when null), then installs the message
  // templates into the text map.  Does nothing while the engine runs.
  void start(AllocatorLib* allocator = nullptr);
  // Tears down the engine this object started; nothing otherwise.
  void stop();
  bool running() const { return started_; }

  CStdioStdStreamLib std_stream;
  WinThreadLib thread;
  WinFilesystemLib filesystem;
  UTF8ChCodeLib ch_code;

 private:
  bool started_ = false;
};

}  // namespace kelo
