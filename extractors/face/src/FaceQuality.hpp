// Quality of a geometrically normalised face image: three measures, each
// mapped onto a byte (grey levels used, share of flat pixels, mean local
// contrast), and their minimum as the overall quality. The feature
// extraction turns away faces below its quality threshold with this.
//
// Images are 8-bit grey KImage objects (width, height, row stride, pixels).
// Every operation returns 0 or a negative code after recording it: a missing
// image gives -11 "pImage is NULL" before the out argument is looked at; a
// missing out argument -11 "<name> is NULL" as given below. Nothing is
// written on failure. Real arithmetic is in double precision; qualities are
// rounded half away from zero and clamped to 0 .. 255.
#ifndef K_FACE_QUALITY_HPP
#define K_FACE_QUALITY_HPP

#include "KImage.h"

namespace Vantor::Internal {

struct KLFaceQualityDetails {
    KByte GrayLevelQuality;   // from the number of grey levels present
    KByte UniformityQuality;  // from the share of uniform pixels
    KByte SharpnessQuality;   // from the mean local contrast
    KByte Quality;            // the smallest of the three
};

// The three measures and their minimum, in that order. Clears the thread's
// error first. Out argument "pFaceQualityDetails".
KResult KFaceGetQualityDetails(const KImage *pImage, KLFaceQualityDetails *pFaceQualityDetails);

// The number of grey levels that occur. Out argument "pCount".
KResult FaceCountGrayLevels(const KImage *pImage, KInt32 *pCount);

// 255 for count 0, else (log2 count - 6) x 127.5: 0 up to 64 levels, 128 at
// 128, 255 at 256. The image must be present; nothing is read from it. Out
// argument "pQuality".
KResult FaceGrayLevelQuality(const KImage *pImage, KInt32 count, KByte *pQuality);

// The number of pixels whose window of radius r (clipped to the image, N
// pixels) has one grey level filling at least b percent of it, exactly:
// mode x 100 >= N x b + 50. Out argument "pConsts".
KResult FaceCountUniformPixels(const KImage *pImage, KInt32 r, KInt32 b, KInt32 *pCount);

// 16 x (16 - 100 x uniform / pixels): 255 without uniform pixels, 128 at 8
// percent, 0 from 16 percent on. Out argument "pQuality".
KResult FaceUniformityQuality(const KImage *pImage, KInt32 uniform, KByte *pQuality);

// The mean over all pixels of |v - mean of its 3 x 3 neighbourhood|, taken
// at the pixels off the outer rows and columns; 0 for images with fewer than
// three rows or columns. Out argument "pSharpness".
KResult FaceSharpness(const KImage *pImage, KDouble *pSharpness);

// 0 up to s = 0.5, 256 s - 128 up to 1, 42.33 s + 85.66 up to 4, 255
// above. The image must be present; nothing is read from it. Out argument
// "pQuality".
KResult FaceSharpnessQuality(const KImage *pImage, KDouble sharpness, KByte *pQuality);

}  // namespace Vantor::Internal

#endif
