// The host's engine set-up.
#include "kelo/lib/setup.h"

#include "kelo/object/engine.h"
#include "kelo/object/messages.h"

namespace kelo {

EngineSetup::~EngineSetup() { stop(); }

void EngineSetup::start(AllocatorLib* allocator) {
  // A second start changes nothing. When the running engine was started elsewhere, started_ stays
  // false, so neither stop nor the destructor of this object will tear that engine down.
  if (started_ || g_engine) return;
  StartupConfig config;
  config.ch_code = &ch_code;
  config.thread = &thread;
  config.std_stream = &std_stream;
  config.filesystem = &filesystem;
  if (allocator) config.allocator = allocator;
  initialize_engine(config);
  bind_error_messages();
  started_ = true;
}

void EngineSetup::stop() {
  if (!started_) return;
  started_ = false;
  uninitialize_engine();
}

}  // namespace kelo
