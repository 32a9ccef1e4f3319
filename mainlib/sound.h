// Beep, wave sounds and the master volume of the default render endpoint.
//
// The volume calls initialise COM on the calling thread as a single-threaded
// apartment and leave it so (the host's UI thread); they reach the endpoint
// through a replaceable source of the device enumerator, so tests can stand
// in for an audio device that this machine does not have.
#pragma once

struct IMMDeviceEnumerator;

namespace kb {

// Supplies a device enumerator (one reference for the caller); an HRESULT.
using DeviceEnumeratorSource = long (*)(IMMDeviceEnumerator** out);

// Replaces the source (nullptr: the system's enumerator, created in process);
// returns the one before.
DeviceEnumeratorSource SetDeviceEnumeratorSource(DeviceEnumeratorSource source);

// Sets the level (0 to 100, refused otherwise before COM is touched) and
// then the mute state; true when the endpoint was reached and accepted both.
bool SetMasterVolume(int level, bool mute);

// Reads the level (the scalar times 100, truncated) and the mute state;
// false, with nothing written, when the endpoint cannot be reached or read.
bool GetMasterVolume(int& level, bool& mute);

// 1 or 0 from the system's sound call, -1 for a path that does not exist; a
// NULL or empty path stops what is playing.
int PlayWaveFile(const wchar_t* path, bool loop, bool async);

// The call that plays: the system's PlaySoundW with no module by default.
// Takes the path (or NULL) and the SND_ flags; nonzero when it played.
using SoundPlayer = int (*)(const wchar_t* path, unsigned long flags);

// Replaces the player (nullptr: the system's call); returns the one before.
SoundPlayer SetSoundPlayer(SoundPlayer player);

}  // namespace kb
