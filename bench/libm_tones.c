/* SPDX-License-Identifier: MIT */
/* The exact libm loop, a peer of the command on tones: `libm_tones DIAL FILE`
   renders a dial string of digits, '*', '#' and ',' frame by frame with libm's
   sin, t = t + 1/22050 from 0 to the end of the last gap, each key 0.12 s of
   its two tones (15000 each) and 0.07 s of silence, each comma 1 s of
   silence, and writes the 16-bit mono WAVE file in 64 KiB blocks. The samples
   are those of the command (the same operations in the same order), so that
   its file has the same bytes: the work is the same, done plainly. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kRate = 22050, kBlock = 32768 };

struct Segment {
  double high, low, end; /* rad/s, rad/s, s */
};

static void PutU32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

static void PutText(unsigned char* p, const char* text) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)text[i];
}

/* The 44-byte header of a 16-bit mono file of this many frames. */
static void Header(unsigned char* h, uint32_t frames) {
  PutText(h, "RIFF");
  PutU32(h + 4, 36 + 2 * frames);
  PutText(h + 8, "WAVE");
  PutText(h + 12, "fmt ");
  PutU32(h + 16, 16);
  PutU32(h + 20, 1 | (1u << 16)); /* PCM, one channel */
  PutU32(h + 24, kRate);
  PutU32(h + 28, 2 * kRate);
  PutU32(h + 32, 2 | (16u << 16)); /* block alignment 2, 16 bits */
  PutText(h + 36, "data");
  PutU32(h + 40, 2 * frames);
}

int main(int argc, char** argv) {
  static const char keys[] = "123456789*0#";
  static const double lowHz[4] = {697.0, 770.0, 852.0, 941.0};
  static const double highHz[3] = {1209.0, 1336.0, 1477.0};
  const double pi = 3.141592653589793;
  if (argc != 3) {
    fprintf(stderr, "use: libm_tones DIAL FILE\n");
    return 2;
  }
  const size_t length = strlen(argv[1]);
  struct Segment* schedule = malloc((2 * length + 1) * sizeof *schedule);
  if (schedule == NULL) return 1;
  size_t count = 0;
  double total = 0.0;
  for (const char* p = argv[1]; *p != '\0'; ++p) {
    if (*p == ',') {
      total = total + 1.0;
      schedule[count++] = (struct Segment){0.0, 0.0, total};
      continue;
    }
    const char* key = strchr(keys, *p);
    if (key == NULL) continue;
    const int index = (int)(key - keys);
    total = total + 0.12;
    schedule[count++] =
        (struct Segment){highHz[index % 3] * 2.0 * pi, lowHz[index / 3] * 2.0 * pi, total};
    total = total + 0.07;
    schedule[count++] = (struct Segment){0.0, 0.0, total};
  }
  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) {
    free(schedule);
    return 1;
  }
  static int16_t block[kBlock];
  unsigned char header[44];
  Header(header, 0);
  int ok = fwrite(header, 1, sizeof header, out) == sizeof header;
  const double dt = 1.0 / kRate;
  uint32_t frames = 0;
  size_t cursor = 0, n = 0;
  for (double t = 0.0; ok && t <= total; t = t + dt) {
    while (cursor < count && schedule[cursor].end < t) ++cursor;
    double v = 0.0;
    if (cursor < count && schedule[cursor].high != 0.0) {
      v = (sin(schedule[cursor].high * t) + sin(schedule[cursor].low * t)) * 15000.0 + 0.0;
    }
    block[n++] = (int16_t)(int32_t)v;
    ++frames;
    if (n == kBlock) {
      ok = fwrite(block, 2, n, out) == n;
      n = 0;
    }
  }
  free(schedule);
  if (ok && n > 0) ok = fwrite(block, 2, n, out) == n;
  Header(header, frames);
  if (ok) ok = fseek(out, 0, SEEK_SET) == 0;
  if (ok) ok = fwrite(header, 1, sizeof header, out) == sizeof header;
  return fclose(out) == 0 && ok ? 0 : 1;
}
