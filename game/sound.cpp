/*
 * Plays sound effects by sharing a fixed set of OpenAL sources among buffers loaded from files.
 * SoundPlayer takes every source the device will give when it is constructed; each play then picks
 * one, attaches the buffer and starts it through the AudioDevice interface. SoundBufferCache calls
 * ALUT and OpenAL directly instead, so it relies on the player having opened the device, both to
 * load and to clear.
 */
#include "game/sound.h"

#include <AL/al.h>
#include <AL/alut.h>

#include <boost/format.hpp>

#include "game/logger.h"

// ---- the OpenAL device ------------------------------------------------------

bool OpenAlDevice::open(std::string& reason) {
  if (alutInit(nullptr, nullptr)) return true;
  reason = alutGetErrorString(alutGetError());
  return false;
}

void OpenAlDevice::close() { alutExit(); }

bool OpenAlDevice::createSource(uint32_t& source) {
  // Drops an error left by an earlier call; otherwise the check below would take it for this
  // call's failure and end the pool early.
  alGetError();
  ALuint name = 0;
  alGenSources(1, &name);
  if (alGetError() != AL_NO_ERROR) return false;
  source = name;
  return true;
}

void OpenAlDevice::deleteSource(uint32_t source) {
  ALuint name = source;
  alDeleteSources(1, &name);
}

bool OpenAlDevice::isPlaying(uint32_t source) {
  ALint state = 0;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  return state == AL_PLAYING;
}

bool OpenAlDevice::isLooping(uint32_t source) {
  ALint looping = 0;
  alGetSourcei(source, AL_LOOPING, &looping);
  return looping == AL_TRUE;
}

void OpenAlDevice::stop(uint32_t source) { alSourceStop(source); }

void OpenAlDevice::attach(uint32_t source, uint32_t buffer, bool loop) {
  alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
  alSourcei(source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
}

void OpenAlDevice::start(uint32_t source) { alSourcePlay(source); }

void OpenAlDevice::checkError(const char* what) { checkALError(what); }

bool checkALError(const char* what) {
  ALenum error = alGetError();
  if (error == AL_NO_ERROR) return false;
  const char* text = alGetString(error);
  Logger::error((boost::format("%s : %s") % what % (text ? text : "unknown error")).str());
  return true;
}

// ---- the player ---------------------------------------------------------------

SoundPlayer& SoundPlayer::instance() {
  // The device is built first and so destroyed last: it still exists when the player's destructor
  // calls it.
  static OpenAlDevice device;
  static SoundPlayer player(device);
  return player;
}

SoundPlayer::SoundPlayer(AudioDevice& device) : device_(device) {
  std::string reason;
  open_ = device_.open(reason);
  if (!open_) {
    // Without a device the game runs silent: no source is made and playing
    // does nothing.
    Logger::warn((boost::format("%s : %s") % "Could not open audio device" % reason).str());
  } else {
    // Takes sources until the device refuses: with 3 to be had, the fourth call answers false and
    // sourceCount_ becomes 3.
    uint32_t source = 0;
    while (device_.createSource(source)) sources_.push_back(source);
  }
  sourceCount_ = static_cast<int32_t>(sources_.size());
  Logger::log((boost::format("Source Max : %d") % sourceCount_).str());
}

SoundPlayer::~SoundPlayer() {
  // Both steps do nothing if shutdown already ran them, since sources_ is then empty and open_ is
  // false.
  releaseSources();
  closeDevice();
}

// Prefers an idle source, then cuts off the first one that is not looping, and gives up a looping
// one only when all of them loop. The answer is an index into sources_, not an OpenAL name.
int SoundPlayer::pickSource() {
  if (sources_.empty()) return -1;
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (!device_.isPlaying(sources_[i])) return static_cast<int>(i);
  }
  Logger::warn("Available source overrun!");
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (!device_.isLooping(sources_[i])) {
      device_.stop(sources_[i]);
      return static_cast<int>(i);
    }
  }
  Logger::warn("All used sources are looping, stop the first one");
  device_.stop(sources_[0]);
  return 0;
}

int SoundPlayer::play(uint32_t buffer, bool loop) {
  int i = pickSource();
  if (i < 0) return -1;
  // The picked source has ended or been stopped by now; OpenAL refuses a new buffer on a source
  // that is still playing.
  device_.attach(sources_[i], buffer, loop);
  device_.checkError("failed playing audio");
  device_.start(sources_[i]);
  return i;
}

void SoundPlayer::releaseSources() {
  for (uint32_t source : sources_) {
    device_.stop(source);
    device_.deleteSource(source);
  }
  sources_.clear();
  sourceCount_ = 0;
}

void SoundPlayer::closeDevice() {
  if (!open_) return;
  open_ = false;
  device_.close();
}

// ---- the buffer cache -----------------------------------------------------------

SoundBufferCache& SoundBufferCache::instance() {
  static SoundBufferCache cache;
  return cache;
}

SoundBufferCache::~SoundBufferCache() { clear(); }

boost::optional<uint32_t> SoundBufferCache::load(const std::string& path) {
  auto found = buffers_.find(path);
  // The path text itself is the key, so two spellings of one file load two buffers.
  if (found != buffers_.end()) return found->second;
  ALuint buffer = alutCreateBufferFromFile(path.c_str());
  if (buffer == AL_NONE) {
    Logger::error((boost::format("%s : %s") % "Could not create sound" %
                   alutGetErrorString(alutGetError()))
                      .str());
    return boost::none;
  }
  buffers_.emplace(path, buffer);
  return static_cast<uint32_t>(buffer);
}

void SoundBufferCache::clear() {
  for (auto& entry : buffers_) {
    ALuint name = entry.second;
    alDeleteBuffers(1, &name);
  }
  buffers_.clear();
}
