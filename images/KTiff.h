/* TIFF files, read only: the registry's "TIFF" format (several images per
 * file) and a TIFF programming interface of its own.
 *
 * Little- and big-endian files; chained image file directories (IFDs) of
 * 12-byte entries; strips or tiles; no compression, LZW and PackBits; the
 * horizontal (2) and floating-point (3) predictors; fill order 2; palette
 * images; planar configuration 2; signed and floating-point samples; one
 * alpha sample.
 *
 * Guards: every value block, strip and tile is checked against the end of
 * the file and against overflow before anything is allocated (-13 for sizes
 * that overflow 32 bits, -15 for data beyond the end of the file); a chain
 * of IFDs that comes back to an IFD already read ends with -13; the
 * decompressors never write outside their output block and the LZW
 * dictionary never grows past 4096 entries.
 *
 * One budget per file, shared by every page read from one image file: before
 * a page's image is allocated, its bytes of rows, with those of the pages
 * read before it, may not exceed what the file's distinct coded bytes hold
 * (1,400 bytes of rows a byte of LZW, 64 of PackBits, 4 uncompressed) or
 * the rows of 4,194,304 samples, whichever is more; nor may its strips or
 * tiles, with those before it, outnumber those bytes beyond 4,096, nor its
 * rows copied one by one (a tile's, the floating-point predictor's, padded
 * rows moved) 128 a byte beyond 33,554,432. A byte that several strips,
 * tiles or pages share counts once. A page beyond the budget gives -13 with
 * a message naming the numbers; images/LIMITS.md lists every rule.
 *
 * Conventions: the result is 0 or a negative KErrorCode; the public
 * functions clear the calling thread's previous error first; failures carry
 * the code's default message alone, but for the budget's. Images handed out
 * belong to the caller.
 */
#ifndef K_TIFF_H
#define K_TIFF_H

#include "KImageFile.h"

K_EXTERN_C_BEGIN

/* Load flags. */
typedef enum KTiffLoadFlags_ {
    /* Accept photometric interpretations above 3: colour layout 0 with one
     * channel per sample. */
    ktlfAnyPhotometric = 0x1,
    /* With a KTiffInfo: keep the entries the reader does not interpret. */
    ktlfKeepOtherTags = 0x10000
} KTiffLoadFlags;

/* A value the reader keeps without interpreting it. Values are in this
 * machine's byte order; ASCII values end with a NUL and Count is the number
 * of NUL-terminated strings; Values is null for a field type outside 1 to
 * 12. */
typedef struct KTiffTagValue_ {
    KUInt32 Type;
    KUInt32 Count;
    void *Values;
} KTiffTagValue;

typedef struct KTiffTag_ {
    KUInt16 Tag;
    KTiffTagValue Value;
} KTiffTag;

typedef struct KTiffSampleInfo_ {
    KUInt32 BitsPerSample;
    KUInt32 SampleFormat;  /* 1 unsigned, 2 signed, 3 floating */
    KInt32 ExtraSampleKind; /* ExtraSamples value, -1 for colour samples */
} KTiffSampleInfo;

typedef struct KTiffChunk_ {
    KUInt32 Offset;    /* from the start of the TIFF header */
    KUInt32 ByteCount; /* 0 when the file gives none */
} KTiffChunk;

/* The description of one image. Text fields are NUL-terminated blocks with
 * the number of strings in them (pointer and count 0 when absent). Every
 * block belongs to the caller: release them all with KTiffFreeInfo. */
typedef struct KTiffInfo_ {
    KUInt32 SubfileType;
    KUInt32 Width;
    KUInt32 Length;
    KUInt32 SamplesPerPixel;
    KUInt32 ExtraSamples;
    KTiffSampleInfo *Samples;
    KUInt32 Compression;
    KInt32 Photometric;          /* -1 when absent */
    KUInt32 Threshholding;
    KUInt32 CellWidth;
    KUInt32 CellLength;
    KUInt32 FillOrder;
    char *DocumentName;
    KUInt32 DocumentNameCount;
    char *ImageDescription;
    KUInt32 ImageDescriptionCount;
    char *Make;
    KUInt32 MakeCount;
    char *Model;
    KUInt32 ModelCount;
    KUInt32 Layout;              /* 1 strips, 2 tiles */
    KUInt32 ChunkCount;
    KTiffChunk *Chunks;
    KUInt32 Orientation;
    KUInt32 RowsPerStrip;        /* 0 for tiles */
    KUInt32 XResolution[2];      /* numerator, denominator */
    KUInt32 YResolution[2];
    KUInt32 PlanarConfiguration;
    char *PageName;
    KUInt32 PageNameCount;
    KUInt32 XPosition[2];
    KUInt32 YPosition[2];
    KUInt32 ResolutionUnit;
    KUInt32 PageNumber[2];
    char *Software;
    KUInt32 SoftwareCount;
    char *DateTime;              /* "YYYY:MM:DD HH:MM:SS" */
    char *Artist;
    KUInt32 ArtistCount;
    char *HostComputer;
    KUInt32 HostComputerCount;
    KUInt32 Predictor;
    KTiffTagValue ColorMap;
    KUInt32 TileWidth;
    KUInt32 TileLength;
    KUInt32 TilesAcross;
    KUInt32 TilesDown;
    KTiffTagValue MinSampleValues;
    KTiffTagValue MaxSampleValues;
    char *Copyright;
    KUInt32 CopyrightCount;
    KUInt32 OtherTagCount;
    KTiffTag *OtherTags;
} KTiffInfo;

/* ==== Format entries ==================================================== */

/* The open entry: reads the header. Stream ends in the byte order mark: -15;
 * a mark other than "II"/"MM" or a second word other than 42: -13. */
K_API KResult KTiffFormatOpen(HKStream hStream, void **pState);
/* The close entry: releases the state. */
K_API void KTiffFormatClose(void *state);
/* The load entry: the next image (flags 0), or null with result 0 at the end
 * of the chain. */
K_API KResult KTiffFormatLoadImage(HKStream hStream, void *state, HKImage *pHImage);

/* ==== Image files ======================================================= */
/* Null file or out: -11; not a TIFF image file: -10; closed file: -7. */

/* The next image (and its description when pInfo is given); null with
 * result 0 at the end of the chain. */
K_API KResult KTiffImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KTiffInfo *pInfo, HKImage *pHImage);
/* The description of the next IFD without pixels; *pFound 0 at the end. */
K_API KResult KTiffImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KTiffInfo *pInfo, KBool *pFound);
/* The file's byte order (0 "II", 1 "MM"); works on a closed image file. */
K_API KResult KTiffImageFileGetByteOrder(HKImageFile hImageFile, KByteOrder *pValue);

/* ==== The first image of a stream, memory block or file ================= */

K_API KResult KTiffLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KTiffInfo *pInfo, HKImage *pHImage);
K_API KResult KTiffLoadImageFromStream(HKStream hStream, HKImage *pHImage);
K_API KResult KTiffLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KTiffInfo *pInfo,
                                         HKImage *pHImage);
K_API KResult KTiffLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage);
K_API KResult KTiffLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KTiffInfo *pInfo, HKImage *pHImage);
K_API KResult KTiffLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage);
K_API KResult KTiffLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KTiffInfo *pInfo, HKImage *pHImage);
K_API KResult KTiffLoadImageFromFileA(const char *szFileName, HKImage *pHImage);

/* The description of the first IFD without pixels. Null info: -11. */
K_API KResult KTiffReadInfoFromStream(HKStream hStream, KUInt32 flags, KTiffInfo *pInfo);
K_API KResult KTiffReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KTiffInfo *pInfo);
K_API KResult KTiffReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KTiffInfo *pInfo);
K_API KResult KTiffReadInfoFromFileA(const char *szFileName, KUInt32 flags, KTiffInfo *pInfo);

/* Releases every block of the record and zeroes its pointers and counts;
 * null does nothing. */
K_API void KTiffFreeInfo(KTiffInfo *pInfo);

/* ==== Decompression and predictors ====================================== */

/* Fill pOutput from its start as far as the input and the output allow;
 * malformed data stops decoding (no error). The output beyond what was
 * decoded is left as it was. Clear the error; always 0. */
K_API KResult KTiffPackBitsDecode(const void *pInput, KSizeType inputLength, void *pOutput, KSizeType outputLength);
K_API KResult KTiffLzwDecode(const void *pInput, KSizeType inputLength, void *pOutput, KSizeType outputLength);

/* Converts the valid values of one decoded row to this machine's byte order
 * and undoes predictor 2 in place; with predictor 3 writes the first
 * samplesPerPixel x validWidth values to pDstRow. Combinations the reader
 * refuses (predictor 2 below 8 bits or on floating samples, predictor 3 on
 * integers): -6. */
K_API KResult KTiffUndoPredictor(void *pRow, KUInt32 samplesPerPixel, KUInt32 bitsPerSample, KUInt32 sampleFormat,
                                 KUInt32 chunkWidth, KUInt32 validWidth, KByteOrder byteOrder, KUInt32 predictor,
                                 void *pDstRow);

K_EXTERN_C_END

#endif
