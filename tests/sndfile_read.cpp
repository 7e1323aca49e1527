// SPDX-License-Identifier: MIT
// libsndfile as an oracle for the tests: reads a sound file (a headerless
// one given its form) and writes its samples as 16-bit little-endian values.
// Use: sndfile_read IN OUT [pcm16|pcmu8|ulaw|alaw RATE CHANNELS]
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 6) {
    fprintf(stderr, "Use: sndfile_read IN OUT [ENCODING RATE CHANNELS]\n");
    return 1;
  }
  SF_INFO info;
  memset(&info, 0, sizeof info);
  if (argc == 6) {
    int sub = SF_FORMAT_PCM_16;
    if (strcmp(argv[3], "pcmu8") == 0) sub = SF_FORMAT_PCM_U8;
    if (strcmp(argv[3], "ulaw") == 0) sub = SF_FORMAT_ULAW;
    if (strcmp(argv[3], "alaw") == 0) sub = SF_FORMAT_ALAW;
    info.format = SF_FORMAT_RAW | sub | SF_ENDIAN_LITTLE;
    info.samplerate = atoi(argv[4]);
    info.channels = atoi(argv[5]);
  }
  SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
  if (in == nullptr) {
    fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  short block[4096];
  sf_count_t n;
  while ((n = sf_read_short(in, block, 4096)) > 0) {
    for (sf_count_t i = 0; i < n; ++i) {
      const unsigned short v = static_cast<unsigned short>(block[i]);
      const unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
      if (fwrite(bytes, 1, 2, out) != 2) return 1;
    }
  }
  sf_close(in);
  return fclose(out) == 0 ? 0 : 1;
}
