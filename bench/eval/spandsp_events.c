// SPDX-License-Identifier: MIT
// spandsp's DTMF receiver (dtmf_rx, default settings) over a mono 16-bit
// 8000 Hz WAVE file, printing one line per key as `dialwav-decode --events`
// does: the key, its start and end in seconds from the first sample. The
// start and end are the receiver's own reports of a tone beginning and
// ending (its real-time callback), placed by the number of samples fed so
// far, which is fed 40 samples (5 ms) at a time.
//   spandsp_events file.wav
#include <sndfile.h>
#include <spandsp.h>
#include <stdio.h>

static long fed;
static int current;
static double started;

static void Report(void* user, int code, int level, int delay) {
  (void)user;
  (void)level;
  (void)delay;
  const double now = fed / 8000.0;
  if (current && code != current) {
    printf("%c %.3f %.3f\n", current, started, now);
    current = 0;
  }
  if (code) {
    current = code;
    started = now;
  }
}

static void Digits(void* user, const char* digits, int len) {
  (void)user;
  (void)digits;
  (void)len;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("Use:  spandsp_events file.wav\n", stderr);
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
  dtmf_rx_state_t* rx = dtmf_rx_init(NULL, Digits, NULL);
  dtmf_rx_set_realtime_callback(rx, Report, NULL);
  short block[40];
  sf_count_t n;
  while ((n = sf_readf_short(in, block, 40)) > 0) {
    dtmf_rx(rx, block, (int)n);
    fed += (long)n;
  }
  // Silence behind the input ends a key still sounding.
  static const short zeros[40];
  for (int i = 0; i < 20; ++i) {
    dtmf_rx(rx, zeros, 40);
    fed += 40;
  }
  if (current) printf("%c %.3f %.3f\n", current, started, fed / 8000.0);
  dtmf_rx_free(rx);
  sf_close(in);
  return 0;
}
