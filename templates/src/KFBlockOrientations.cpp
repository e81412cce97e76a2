// The compact code of a finger record's block-orientation grid: literals,
// repeats of the running value, 4-bit direction differences and skips of
// cells without direction. The encoder is greedy and deterministic; the
// decoder never writes outside its grid.
#include <cstring>

#include "KError.h"
#include "KFRecord.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// Turns a row-major grid of directions (0 to 119, with 255 for none) into bytes and back. The
// encoder writes two size bytes and then codes: those below 128 are literals, and the others hold
// their kind in the top three bits and a count in the low five. Both sides track the same running
// value and reset it at each row start and after each skip, so a change to one side's resets must
// be matched in the other. The decoder takes the sizes as arguments and expects its input to begin
// after the two size bytes.
constexpr KByte kNoDirection = 255;
constexpr KByte kRowStartValue = 126;  // running value at a row's start; the literal of an empty cell
// Stands for any cell value from 120 to 254. The decoder writes it back as 127, so the value
// itself is not kept.
constexpr KByte kUnusableLiteral = 127;
constexpr KInt32 kDirections = 120;
// Counts are stored less one in five bits, hence 1 to 32.
constexpr KInt32 kMaxRun = 32;
constexpr KByte kRepeat = 0x80;
constexpr KByte kDifferences = 0xA0;
// With zero low bits it ends the row; 0xC1 to 0xDF skip 2 to 32 cells instead, so a skip of a
// single cell has no code.
constexpr KByte kEndOfRow = 0xC0;
constexpr KByte kEndOfGrid = 0xE0;

bool IsDirection(KInt32 value) { return value >= 0 && value < kDirections; }
bool SizeFits(KInt32 size) { return size >= 1 && size <= KFR_MAX_BLOCK_ORIENTATION_SIZE; }

// Corrects by one turn at most, which is enough for steps of -8 to 7: 118 + 5 = 123 becomes 3.
KInt32 Wrap(KInt32 value) {
    if (value >= kDirections) return value - kDirections;
    if (value < 0) return value + kDirections;
    return value;
}

class Encoder {
public:
    // Keeps the pointers, so both buffers must outlive the encoder. No code is longer than the
    // number of cells it covers, so width * height + 2 bytes of output are enough; Emit does not
    // check the room.
    Encoder(KInt32 width, KInt32 height, const KByte *matrix, KByte *out)
        : width_(width), height_(height), matrix_(matrix), out_(out) {}

    KUInt16 Run() {
        Emit(static_cast<KByte>(width_ - 1));
        Emit(static_cast<KByte>(height_ - 1));
        KInt32 row = 0;
        while (row < height_) row = EncodeRow(row);
        return static_cast<KUInt16>(length_);
    }

private:
    void Emit(KByte value) { out_[length_++] = value; }
    KByte Cell(KInt32 row, KInt32 column) const { return matrix_[static_cast<size_t>(row) * width_ + column]; }
    bool RowIsEmpty(KInt32 row) const {
        for (KInt32 c = 0; c < width_; ++c)
            if (Cell(row, c) != kNoDirection) return false;
        return true;
    }

    // Encodes one row; returns the next row to encode (height_ when done).
    KInt32 EncodeRow(KInt32 row) {
        KInt32 cursor = 0;
        running_ = kRowStartValue;
        while (cursor < width_) {
            KInt32 found = cursor;
            while (found < width_ && Cell(row, found) == kNoDirection) ++found;
            if (found == width_) return SkipEmptyRows(row);
            KInt32 distance = found - cursor;
            if (distance >= 2) {
                // A longer gap takes further turns of the loop: 33 empty cells give 0xDF for 32 of
                // them, then the literal 126 for the last.
                KInt32 m = distance < kMaxRun ? distance : kMaxRun;
                Emit(static_cast<KByte>(kEndOfRow | (m - 1)));
                cursor += m;
                running_ = kRowStartValue;
                continue;
            }
            KInt32 end = cursor;
            while (end < width_ && IsDirection(Cell(row, end))) ++end;
            // Reached for a lone empty cell, which is too short for a skip code, or for an
            // unusable value.
            if (end == cursor) {
                KByte literal = Cell(row, cursor) == kNoDirection ? kRowStartValue : kUnusableLiteral;
                Emit(literal);
                running_ = literal;
                ++cursor;
            } else {
                EncodeRun(&matrix_[static_cast<size_t>(row) * width_ + cursor], end - cursor);
                cursor = end;
            }
        }
        return row + 1;
    }

    // The rest of `row` is empty: skip to the next row that is not.
    KInt32 SkipEmptyRows(KInt32 row) {
        KInt32 next = row + 1;
        while (next < height_ && RowIsEmpty(next)) ++next;
        if (next == height_) {
            Emit(kEndOfGrid);
            return height_;
        }
        if (next == row + 1) {
            Emit(kEndOfRow);
            return next;
        }
        // At least 1 here, so the code cannot be mistaken for kEndOfGrid. If row 5 ends empty and
        // row 8 is the next with content, k is 2, the code is 0xE2 and encoding resumes at 5 + 1 +
        // 2 = 8.
        KInt32 k = next - row - 1;
        // Empty rows beyond the cap are not lost: the row returned is itself empty and leads back
        // here.
        if (k > 31) k = 31;
        Emit(static_cast<KByte>(kEndOfGrid | k));
        return row + 1 + k;
    }

    void EncodeRun(const KByte *x, KInt32 length) {
        KInt32 p = 0;
        while (p < length) {
            // Right after a reset or a non-direction literal there is nothing to repeat or differ
            // from, so the first cell must be a literal.
            if (IsDirection(running_)) {
                KInt32 k = 0;
                while (p + k < length && x[p + k] == running_) ++k;
                if (k > kMaxRun) {
                    Emit(kRepeat | (kMaxRun - 1));
                    p += kMaxRun;
                    continue;
                }
                if (k >= 2) {
                    Emit(static_cast<KByte>(kRepeat | (k - 1)));
                    p += k;
                    continue;
                }
                KInt32 fitting = 0;
                KInt32 previous = running_;
                KInt32 differences[2 * kMaxRun];
                while (p + fitting < length && fitting < 2 * kMaxRun) {
                    KInt32 d = x[p + fitting] - previous;
                    // Takes the shorter way round the circle, giving -60 to 59. From 118 to 3 the
                    // difference -115 becomes 5, which fits in four bits.
                    if (d > 59) d -= kDirections;
                    if (d <= -61) d += kDirections;
                    if (d < -8 || d > 7) break;
                    differences[fitting] = d;
                    previous = x[p + fitting];
                    ++fitting;
                }
                KInt32 pairs = fitting / 2;
                // A single pair would cost two bytes, no better than two literals. An odd last
                // step is left for the next pass, which is why the running value is taken from the
                // last cell actually written.
                if (pairs >= 2) {
                    Emit(static_cast<KByte>(kDifferences | (pairs - 1)));
                    for (KInt32 i = 0; i < pairs; ++i)
                        Emit(static_cast<KByte>((differences[2 * i] + 8) << 4 | (differences[2 * i + 1] + 8)));
                    p += 2 * pairs;
                    running_ = x[p - 1];
                    continue;
                }
            }
            Emit(x[p]);
            running_ = x[p];
            ++p;
        }
    }

    KInt32 width_, height_;
    const KByte *matrix_;
    KByte *out_;
    size_t length_ = 0;
    KInt32 running_ = kRowStartValue;
};

}  // namespace

extern "C" {

KResult KFRecordEncodeBlockOrientations(KInt32 boWidth, KInt32 boHeight, const KByte *pMatrix, KByte *pBytes,
                                        KUInt16 *pLength) {
    if (!pMatrix || !pBytes || !pLength) return KSetError(KE_ArgumentNull);
    if (!SizeFits(boWidth) || !SizeFits(boHeight)) return KSetError(KE_Argument);
    *pLength = Encoder(boWidth, boHeight, pMatrix, pBytes).Run();
    return 0;
}

KResult KFRecordDecodeBlockOrientations(const KByte *pCode, size_t availableLength, KInt32 boWidth, KInt32 boHeight,
                                        KByte *pMatrix, size_t *pUsed) {
    // A null pMatrix is allowed and only measures the code; a null pCode is accepted here only
    // with zero length.
    if (!pUsed || (!pCode && availableLength > 0)) return KSetError(KE_ArgumentNull);
    if (!SizeFits(boWidth) || !SizeFits(boHeight)) return KSetError(KE_Argument);
    // Skipped cells are never written later, so they rely on this fill. A failure further down
    // leaves the matrix partly decoded and *pUsed untouched.
    if (pMatrix) std::memset(pMatrix, kNoDirection, static_cast<size_t>(boWidth) * boHeight);
    KInt32 row = 0, column = 0, running = kRowStartValue;
    size_t used = 0;
    auto put = [&](KInt32 value) {
        if (pMatrix)
            pMatrix[static_cast<size_t>(row) * boWidth + column] =
                value == kRowStartValue ? kNoDirection : static_cast<KByte>(value);
        ++column;
    };
    while (row < boHeight) {
        if (used >= availableLength) return KSetError(KE_EndOfStream);
        const KByte code = pCode[used++];
        const KInt32 n = code & 0x1F;
        if (code < kRepeat) {
            put(code);
            running = code;
        } else if (code < kDifferences) {
            if (column + n + 1 > boWidth) return KSetError(KE_Format);
            for (KInt32 i = 0; i <= n; ++i) put(running);
        } else if (code < kEndOfRow) {
            if (availableLength - used < static_cast<size_t>(n) + 1) return KSetError(KE_EndOfStream);
            // Runs and differences may not cross the row's end. The check comes before the first
            // write, since put does not test the column.
            if (column + 2 * (n + 1) > boWidth) return KSetError(KE_Format);
            for (KInt32 i = 0; i <= n; ++i) {
                const KByte pair = pCode[used++];
                running = Wrap(running + (pair >> 4) - 8);
                put(running);
                running = Wrap(running + (pair & 0x0F) - 8);
                put(running);
            }
        } else if (code == kEndOfRow) {
            ++row;
            column = 0;
            running = kRowStartValue;
            continue;
        } else if (code < kEndOfGrid) {
            // A skip past the row's end is accepted: the test below moves to the next row and
            // drops the excess.
            column += n + 1;
            running = kRowStartValue;
        } else if (code == kEndOfGrid) {
            break;
        } else {
            row += n + 1;
            column = 0;
            running = kRowStartValue;
            continue;
        }
        // A row filled to its last cell has no end code, so the move to the next row happens here;
        // a full last row likewise ends the grid without kEndOfGrid.
        if (column >= boWidth) {
            ++row;
            column = 0;
            running = kRowStartValue;
        }
    }
    *pUsed = used;
    return 0;
}

}  // extern "C"
