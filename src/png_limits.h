// Limits on what a PNG file may make the library allocate, checked before
// the library sees the file. A small file can declare far more than it
// holds; beyond these limits the library would keep a call busy for minutes
// or bring the process down for want of memory.
#ifndef PNGSHRINK_SRC_PNG_LIMITS_H_
#define PNGSHRINK_SRC_PNG_LIMITS_H_

#include <string>
#include <vector>

// Returns a message beginning "Decoding error" when `png` declares more
// than 2^28 pixels, or when its zTXt, iTXt and iCCP chunks together inflate
// to more than 2^25 bytes; otherwise an empty string. Only chunks that the
// library would read are looked at: from the start to the first one that is
// broken, which the library then reports itself.
std::string limitError(const std::vector<unsigned char>& png);

#endif  // PNGSHRINK_SRC_PNG_LIMITS_H_
