// SPDX-License-Identifier: MIT
// spandsp's DTMF receiver (dtmf_rx, default settings) over a mono 16-bit
// 8000 Hz WAVE file read with libsndfile: prints the keys it hears on one
// line, as dialwav-decode does (without commas). For the comparison and the
// speed figures in the README.
//   spandsp_dtmf file.wav
#include <sndfile.h>
#include <spandsp.h>
#include <stdio.h>

static void Keys(void* user, const char* digits, int len) {
  (void)user;
  fwrite(digits, 1, (size_t)len, stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("Use:  spandsp_dtmf file.wav\n", stderr);
    return 1;
  }
  SF_INFO info = {0};
  SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
  if (!in) {
    fprintf(stderr, "Cannot read %s: %s\n", argv[1], sf_strerror(NULL));
    return 1;
  }
  if (info.samplerate != 8000 || info.channels != 1) {
    fprintf(stderr, "Cannot decode %s: spandsp's receiver takes 8000 Hz mono\n", argv[1]);
    sf_close(in);
    return 1;
  }
  dtmf_rx_state_t* rx = dtmf_rx_init(NULL, Keys, NULL);
  short block[4096];
  sf_count_t n;
  while ((n = sf_readf_short(in, block, 4096)) > 0) dtmf_rx(rx, block, (int)n);
  // Silence behind the input ends a key still sounding.
  static const short zeros[800];
  dtmf_rx(rx, zeros, 800);
  fputc('\n', stdout);
  dtmf_rx_free(rx);
  sf_close(in);
  return 0;
}
