// A call's options and input as one block of bytes, so that a call read on
// one thread can run in another WebAssembly instance (which shares no
// memory with the first): the calling thread packs what the option reader
// made, a worker thread unpacks it into its own instance.
#ifndef PNGSHRINK_SRC_CORE_CALL_RECORD_H_
#define PNGSHRINK_SRC_CORE_CALL_RECORD_H_

#include <cstddef>
#include <vector>

#include "library/zopflipng.h"
#include "thorough/settings.h"

// The fields that option reading sets (lossy_transparent, lossy_8bit, both
// iteration counts, keepchunks), a thorough call's settings and the input.
// Throws std::bad_alloc.
std::vector<unsigned char> packCall(const ZopfliPNGOptions& options,
                                    const ThoroughSettings& thorough,
                                    const std::vector<unsigned char>& input);

// Reads a record made by packCall into a default-constructed `options`,
// `thorough` and `input`. Returns false, with all three unspecified, when
// `record` is not one. Throws std::bad_alloc.
bool unpackCall(const unsigned char* record, size_t size,
                ZopfliPNGOptions& options, ThoroughSettings& thorough,
                std::vector<unsigned char>& input);

#endif  // PNGSHRINK_SRC_CORE_CALL_RECORD_H_
