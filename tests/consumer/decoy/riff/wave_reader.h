// SPDX-License-Identifier: MIT
// A header of the consumer's own, whose name dialwav's headers must not reach.
#error "the consumer's riff/wave_reader.h was included in place of dialwav's"
