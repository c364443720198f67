#pragma once
#include <QString>

// Movie and sound files for the media-overlay tests, made once per process
// by ffmpeg in a temporary folder: a short movie of a solid colour with a
// tone, a longer one, a movie without sound and a sound file alone.
namespace OverlayMedia {
// 0.6 s of solid blue 64x48 with a 440 Hz tone.
QString shortMovie();
// 3 s of solid blue 64x48 with a 440 Hz tone, named in upper case (".MOV").
QString longMovie();
// 0.6 s of solid blue 64x48, no sound.
QString silentMovie();
// 4 s of a 440 Hz tone, 44100 Hz stereo, each channel peaking at 1/8 of
// full scale less 3 dB (the mono tone spread over two channels).
QString toneWav();
// Empty when every file was made, else why not.
QString error();
// Makes the engine's movie sources real players (AVSource), as the program does.
void installMoviePlayer();
}
