// What OpenJPEG 2.5.0 allocates to read a codestream's headers and to decode
// it, counted from the walk of its headers (J2kSize, J2kWork) before the
// library sees a byte, so that the reader can refuse a file whose structure
// costs far more memory than its image.
//
// The library reads the main header into coding parameters for every tile of
// the grid (whether the tile has a tile-part or not), and decodes one tile at
// a time into records it keeps and enlarges from tile to tile: for each
// tile-component and resolution, for each precinct of each band (with its two
// tag trees) and for each code-block. Its samples take 4 bytes each: the
// decoded image, and when there are several tiles the tile being decoded
// again.
#ifndef K_CODECS_J2K_ALLOCATION_HPP
#define K_CODECS_J2K_ALLOCATION_HPP

#include <cstdint>

#include "KJ2kCodestream.hpp"

namespace Vantor::Internal {

// Bytes the library allocates, by what it allocates them for.
struct J2kAllocation {
    uint64_t TileParameters = 0;  // coding parameters of every tile (read with the main header)
    uint64_t Resolutions = 0;     // the largest tile's tile-components and resolutions
    uint64_t Precincts = 0;       // the largest tile's precincts in every band, with their tag trees
    uint64_t CodeBlocks = 0;      // the largest tile's code-blocks, with their tag-tree leaves
    uint64_t Samples = 0;         // decoded samples, and the largest tile's again when there are several

    // What the codestream's structure costs beside its samples.
    uint64_t Structure() const { return TileParameters + Resolutions + Precincts + CodeBlocks; }
};

// Counts what the library allocates for a codestream whose size segment
// J2kReadSize has read and whose headers J2kCountWork has walked. A read of
// the headers only allocates the tiles' coding parameters of it.
J2kAllocation J2kCountAllocation(const J2kSize &size, const J2kWork &work);

}  // namespace Vantor::Internal

#endif
