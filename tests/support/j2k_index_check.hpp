// The reader's walk over a JPEG 2000 codestream's headers (J2kReadSize and
// J2kCountWork) against OpenJPEG's own codestream index of the same bytes:
// the main header's markers, the tile count, and every tile-part's start,
// header end and body end, tile by tile. Shared by the index test and the
// jp2_index fuzz target; it needs the KImages internals and OpenJPEG's
// header.
//
// What OpenJPEG 2.5.0 gives, found by trying it:
// - The decoder always keeps an index (the dump flag of the decoding
//   parameters changes nothing in it), but opj_get_cstr_index gives one only
//   after opj_decode: after opj_read_header alone the tiles have no entries
//   yet, and the copy gives up.
// - The copy also gives up (returns null, leaking what it had allocated)
//   when any tile has no tile-part, or when a tile's tile-parts all say 0
//   parts (TNsot): such a tile has no count of parts, and OpenJPEG's
//   allocation of zero entries fails. Those files have no index to compare
//   with (Indexed false); the walk tells which they are before asking.
// - A tile's tile-part entries (tp_index) are placed by the part's number
//   (TPsot) and run to the number of parts its tile-parts declare (TNsot),
//   those never read left unset (garbage where a later part declared more):
//   so the parts are taken from the tile's markers instead, in the order
//   read: SOT at each part's start, SOD at its header's end with a length
//   reaching to its body's end.
// - A run of markers unknown to OpenJPEG, which it skips by reading two bytes
//   at a time until a marker it knows, is indexed as one marker of type 0 and
//   length 2 at the position of that known marker.
// - When decoding fails, the index holds what was read up to there: a
//   tile-part whose header failed has its start only. (OpenJPEG 2.5.0 fails
//   every tile-part header that holds a marker it does not know.)
//
// OpenJPEG gets the bytes the reader hands it: those of tile-parts whose
// packets the walk reads as empty ones (J2kWork::QuietBodies) with 0x80 read
// as 0, which moves nothing. Nothing OpenJPEG says reaches stderr. The
// caller hands in only codestreams whose decoding it can afford (OpenJPEG
// decodes the whole of it here) and that OpenJPEG decodes without faults of
// its own (it aborts on some high-throughput code-blocks, which the reader
// refuses first): in the fuzz target, those the reader has loaded.
#ifndef K_TEST_J2K_INDEX_CHECK_HPP
#define K_TEST_J2K_INDEX_CHECK_HPP

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KJ2kCodestream.hpp"
#include "KJp2Boxes.hpp"

namespace ktest {

struct J2kIndexCheck {
    bool WalkPassed = false;  // J2kReadSize and J2kCountWork took the codestream
    bool HeaderRead = false;  // opj_read_header took it
    bool Decoded = false;     // opj_decode and opj_end_decompress took it
    bool Indexed = false;     // OpenJPEG gave its index
    std::string Disagreement;  // empty when the walk and the index agree
    std::string Messages;      // what OpenJPEG said
};

namespace j2kindex {

struct Buffer {
    const uint8_t *Data;
    size_t Size;
    size_t Position = 0;
};

inline OPJ_SIZE_T Read(void *out, OPJ_SIZE_T count, void *user) {
    auto *in = static_cast<Buffer *>(user);
    const size_t left = in->Size - in->Position;
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = count < left ? count : left;
    std::memcpy(out, in->Data + in->Position, n);
    in->Position += n;
    return n;
}

inline OPJ_OFF_T Skip(OPJ_OFF_T count, void *user) {
    auto *in = static_cast<Buffer *>(user);
    if (count < 0) {
        if (static_cast<size_t>(-count) > in->Position) return -1;
        in->Position -= static_cast<size_t>(-count);
        return count;
    }
    const size_t left = in->Size - in->Position;
    const size_t n = static_cast<uint64_t>(count) < left ? static_cast<size_t>(count) : left;
    in->Position += n;
    return static_cast<OPJ_OFF_T>(n);
}

inline OPJ_BOOL Seek(OPJ_OFF_T offset, void *user) {
    auto *in = static_cast<Buffer *>(user);
    if (offset < 0 || static_cast<uint64_t>(offset) > in->Size) return OPJ_FALSE;
    in->Position = static_cast<size_t>(offset);
    return OPJ_TRUE;
}

inline void Collect(const char *message, void *client) {
    if (message && client) static_cast<std::string *>(client)->append(message);
}

// A tile-part as positions in the codestream: SOT, SOD, the end of its body.
struct Part {
    int64_t Start = 0, HeaderEnd = 0, End = 0;
    bool operator==(const Part &o) const { return Start == o.Start && HeaderEnd == o.HeaderEnd && End == o.End; }
};

inline std::string Text(const Part &p) {
    return "[" + std::to_string(p.Start) + ", " + std::to_string(p.HeaderEnd) + ", " + std::to_string(p.End) + ")";
}

// OpenJPEG's decoding of one codestream, the index taken after it.
struct Library {
    opj_codec_t *Codec = nullptr;
    opj_stream_t *Stream = nullptr;
    opj_image_t *Image = nullptr;
    opj_codestream_index_t *Index = nullptr;
    Library() = default;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    ~Library() {
        if (Index) opj_destroy_cstr_index(&Index);
        if (Stream) opj_stream_destroy(Stream);
        if (Codec) opj_destroy_codec(Codec);
        if (Image) opj_image_destroy(Image);
    }
};

// The main header's markers: the walk's list against the index's.
inline std::string CompareMarkers(const Vantor::Internal::J2kWork &work, const opj_codestream_index_t &index) {
    const size_t count = std::max<size_t>(work.MainMarkers.size(), index.marknum);
    for (size_t i = 0; i < count; ++i) {
        std::string walk = "none", library = "none";
        if (i < work.MainMarkers.size()) {
            const auto &m = work.MainMarkers[i];
            walk = std::to_string(m.Id) + " at " + std::to_string(m.Position) + " of " + std::to_string(m.Length);
        }
        if (i < index.marknum) {
            const opj_marker_info_t &m = index.marker[i];
            library = std::to_string(m.type) + " at " + std::to_string(m.pos) + " of " + std::to_string(m.len);
        }
        if (walk != library)
            return "main header marker " + std::to_string(i) + ": walk " + walk + ", OpenJPEG " + library;
    }
    return "";
}

// The tile-parts of every tile, in the order read: all of the walk's when
// OpenJPEG decoded the codestream; else OpenJPEG's must begin the walk's.
inline std::string CompareTileParts(const Vantor::Internal::J2kWork &work, const opj_codestream_index_t &index,
                                    bool decoded) {
    std::map<uint32_t, std::vector<Part>> walk;
    for (const auto &p : work.TileParts)
        walk[p.Tile].push_back({int64_t(p.Header) - 12, int64_t(p.BodyFrom) - 2, int64_t(p.BodyTo)});
    uint64_t present = 0;
    for (uint32_t t = 0; t < index.nb_of_tiles; ++t) {
        const opj_tile_index_t &tile = index.tile_index[t];
        // The parts as their markers were read: SOT where each starts, SOD
        // where its header ends, SOD's length reaching to its body's end.
        std::vector<Part> library;
        for (uint32_t k = 0; k < tile.marknum && tile.marker; ++k) {
            const opj_marker_info_t &m = tile.marker[k];
            if (m.type == 0xFF90) library.push_back({m.pos, 0, 0});
            if (m.type == 0xFF93 && !library.empty()) {
                library.back().HeaderEnd = m.pos;
                library.back().End = m.pos + m.len;
            }
        }
        present += library.empty() ? 0 : 1;
        const std::vector<Part> &ours = walk[t];
        const size_t count = decoded ? std::max(ours.size(), library.size()) : library.size();
        for (size_t k = 0; k < count; ++k) {
            // A part whose header OpenJPEG failed in has only its start.
            const bool started = !decoded && k < library.size() && library[k].HeaderEnd == 0;
            const std::string a = k >= ours.size() ? "none" : started ? std::to_string(ours[k].Start) : Text(ours[k]);
            const std::string b = k >= library.size() ? "none" : started ? std::to_string(library[k].Start)
                                                                          : Text(library[k]);
            if (a != b)
                return "tile " + std::to_string(t) + " part " + std::to_string(k) + ": walk " + a + ", OpenJPEG " + b;
        }
        walk.erase(t);
    }
    if (!walk.empty()) return "walk read tile-parts of tile " + std::to_string(walk.begin()->first) + ", beyond the index";
    if (decoded && present != work.TilesPresent)
        return "tiles present: walk " + std::to_string(work.TilesPresent) + ", OpenJPEG " + std::to_string(present);
    return "";
}

}  // namespace j2kindex

// Walks the codestream's headers and, when the walk passes, decodes it with
// OpenJPEG and compares its index with what the walk counted.
inline J2kIndexCheck CheckJ2kIndex(const uint8_t *codestream, size_t length) {
    using namespace Vantor::Internal;
    J2kIndexCheck check;
    J2kSize size;
    J2kWork work;
    check.WalkPassed = J2kReadSize(size, codestream, length) && J2kCountWork(work, size, codestream, length);
    if (!check.WalkPassed) return check;

    std::vector<uint8_t> bytes(codestream, codestream + length);
    for (const auto &[from, to] : work.QuietBodies)
        for (size_t i = from; i < to; ++i) bytes[i] = bytes[i] == 0x80 ? 0 : bytes[i];
    j2kindex::Library opj;
    j2kindex::Buffer input{bytes.data(), bytes.size()};
    opj.Codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj.Stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (!opj.Codec || !opj.Stream || !opj_set_info_handler(opj.Codec, j2kindex::Collect, &check.Messages) ||
        !opj_set_warning_handler(opj.Codec, j2kindex::Collect, &check.Messages) ||
        !opj_set_error_handler(opj.Codec, j2kindex::Collect, &check.Messages) ||
        !opj_setup_decoder(opj.Codec, &params)) {
        check.Disagreement = "OpenJPEG could not be set up";
        return check;
    }
    opj_stream_set_user_data(opj.Stream, &input, nullptr);
    opj_stream_set_user_data_length(opj.Stream, length);
    opj_stream_set_read_function(opj.Stream, j2kindex::Read);
    opj_stream_set_skip_function(opj.Stream, j2kindex::Skip);
    opj_stream_set_seek_function(opj.Stream, j2kindex::Seek);
    check.HeaderRead = opj_read_header(opj.Stream, opj.Codec, &opj.Image) && opj.Image;
    if (!check.HeaderRead) return check;
    check.Decoded = opj_decode(opj.Codec, opj.Stream, opj.Image) && opj_end_decompress(opj.Codec, opj.Stream);
    // OpenJPEG gives an index only when every tile has a part read and a
    // count of parts (some part's TNsot not 0), and leaks what it began of
    // the copy else: it is asked only when the walk says so, and once a
    // decoding failed, only for a single tile (read up to the failure).
    std::vector<uint8_t> counted(size.TileCount, 0);
    for (const J2kWork::TilePart &part : work.TileParts)
        if (codestream[part.Header - 1] != 0) counted[part.Tile] = 1;
    const bool countable = std::find(counted.begin(), counted.end(), 0) == counted.end();
    if (!countable || (!check.Decoded && size.TileCount > 1)) return check;
    opj.Index = opj_get_cstr_index(opj.Codec);
    check.Indexed = opj.Index != nullptr;
    if (!check.Indexed) {
        if (check.Decoded) check.Disagreement = "OpenJPEG has no index: it read no part, or no count of parts, of a tile";
        return check;
    }
    const opj_codestream_index_t &index = *opj.Index;

    check.Disagreement = j2kindex::CompareMarkers(work, index);
    if (!check.Disagreement.empty()) return check;
    if (index.nb_of_tiles != size.TileCount) {
        check.Disagreement =
            "tiles: walk " + std::to_string(size.TileCount) + ", OpenJPEG " + std::to_string(index.nb_of_tiles);
        return check;
    }
    if (!work.TileParts.empty() && int64_t(work.TileParts.front().Header) - 12 != index.main_head_end) {
        check.Disagreement = "main header end: walk " + std::to_string(work.TileParts.front().Header - 12) +
                             ", OpenJPEG " + std::to_string(index.main_head_end);
        return check;
    }
    if (index.tile_index) check.Disagreement = j2kindex::CompareTileParts(work, index, check.Decoded);
    return check;
}

// The same for a JP2 file: its codestream, found by the box layer. A file
// whose boxes do not read gives a check whose walk did not pass.
inline J2kIndexCheck CheckJp2Index(const uint8_t *file, size_t size) {
    Vantor::Internal::Jp2State state;
    if (!Vantor::Internal::Jp2ReadFile(state, file, size)) return J2kIndexCheck();
    return CheckJ2kIndex(file + state.CodestreamOffset, state.CodestreamLength);
}

}  // namespace ktest

#endif
