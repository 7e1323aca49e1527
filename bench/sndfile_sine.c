/* SPDX-License-Identifier: MIT */
/* The libsndfile side of the file workloads, the same work as sine_file:
   `write FILE SECONDS` writes the stereo sine with sf_writef_short, `read
   FILE` reads it back with sf_readf_short and prints the same checksum as
   sine_file. */
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kBlock = 8192 };

int main(int argc, char** argv) {
  static short frames[kBlock * 2];
  if (argc >= 3 && strcmp(argv[1], "write") == 0) {
    const double seconds = argc > 3 ? atof(argv[3]) : 600.0;
    SF_INFO info = {0};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(argv[2], SFM_WRITE, &info);
    if (out == NULL) return 1;
    const double dt = 1.0 / 44100, wl = 6.283185307179586 * 440, wr = 6.283185307179586 * 660;
    double t = 0.0;
    while (t <= seconds) {
      int n = 0;
      for (; n < kBlock && t <= seconds; ++n, t = t + dt) {
        frames[2 * n] = (short)(sin(wl * t) * 12000.0);
        frames[2 * n + 1] = (short)(sin(wr * t) * 12000.0);
      }
      if (sf_writef_short(out, frames, n) != n) return 1;
    }
    return sf_close(out) == 0 ? 0 : 1;
  }
  if (argc == 3 && strcmp(argv[1], "read") == 0) {
    SF_INFO info = {0};
    SNDFILE* in = sf_open(argv[2], SFM_READ, &info);
    if (in == NULL) return 1;
    unsigned long long sum = 0;
    sf_count_t n;
    while ((n = sf_readf_short(in, frames, kBlock)) > 0) {
      /* 32 bits hold a block's sum (8192 * 2 * 65535 < 2^32), as in
         sine_file. */
      unsigned block = 0;
      const int values = (int)n * info.channels;
      for (int i = 0; i < values; ++i) block += (unsigned short)frames[i];
      sum += block;
    }
    sf_close(in);
    printf("%llu\n", sum);
    return 0;
  }
  fprintf(stderr, "use: sndfile_sine write FILE [SECONDS] | read FILE\n");
  return 2;
}
