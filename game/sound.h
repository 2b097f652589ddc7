// Sound effects: a fixed pool of OpenAL sources, as many as the device
// gives, and a cache of buffers loaded from WAV files.
#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The audio calls the player makes, so that source picking can run against
// a stand-in.  OpenAlDevice is the real one.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Opens the default device and makes its context current; on failure
  // sets the reason and answers false.
  virtual bool open(std::string& reason) = 0;
  virtual void close() = 0;
  // One more source; false when the device has no more.
  virtual bool createSource(uint32_t& source) = 0;
  virtual void deleteSource(uint32_t source) = 0;
  virtual bool isPlaying(uint32_t source) = 0;
  virtual bool isLooping(uint32_t source) = 0;
  virtual void stop(uint32_t source) = 0;
  virtual void attach(uint32_t source, uint32_t buffer, bool loop) = 0;
  virtual void start(uint32_t source) = 0;
  // Reads and clears the device's error; reports it under what.
  virtual void checkError(const char* what) = 0;
};

class OpenAlDevice : public AudioDevice {
 public:
  bool open(std::string& reason) override;
  void close() override;
  bool createSource(uint32_t& source) override;
  void deleteSource(uint32_t source) override;
  bool isPlaying(uint32_t source) override;
  bool isLooping(uint32_t source) override;
  void stop(uint32_t source) override;
  void attach(uint32_t source, uint32_t buffer, bool loop) override;
  void start(uint32_t source) override;
  void checkError(const char* what) override;
};

// Reads and clears the OpenAL error; on an error shows "what : text" in the
// error dialog and answers true.
bool checkALError(const char* what);

class SoundPlayer {
 public:
  // The player on the default OpenAL device.
  static SoundPlayer& instance();

  // Opens the device and creates its sources; prints "Source Max : n".
  explicit SoundPlayer(AudioDevice& device);
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  bool deviceOpen() const { return open_; }
  int sourceCount() const { return sourceCount_; }

  // The index of the source to play on next; -1 when there is none.
  int pickSource();
  // Plays the buffer on a picked source and answers its index; with no
  // source at all nothing plays and the answer is -1.
  int play(uint32_t buffer, bool loop);

  // Shutdown in two steps, because buffers can only be deleted once no
  // source holds them and only while the device is still open: first stop
  // and delete the sources, then (after the buffers went) close the device.
  void releaseSources();
  void closeDevice();

 private:
  AudioDevice& device_;
  int32_t sourceCount_ = 0;
  std::vector<uint32_t> sources_;
  bool open_ = false;
};

// Buffers by file path, loaded once each through ALUT.
class SoundBufferCache {
 public:
  static SoundBufferCache& instance();
  ~SoundBufferCache();

  // The buffer of the WAV file; nothing (after the error dialog) when it
  // cannot be loaded.  A failed path is not remembered.
  boost::optional<uint32_t> load(const std::string& path);
  // Deletes every buffer (their sources must be gone already).
  void clear();

 private:
  std::unordered_map<std::string, uint32_t> buffers_;
};
