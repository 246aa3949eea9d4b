#pragma once

// The property dictionary of an image, shaped like ImageIO's: a JSON object whose top level
// holds the pixel facts and whose sub-dictionaries "{Exif}", "{ExifAux}", "{TIFF}", "{GPS}",
// "{JFIF}", "{PNG}" hold the metadata under ImageIO's key names. Values follow ImageIO's
// types: integers for SHORT/LONG tags, doubles for rationals (ExposureTime 1/250 is
// 0.004, FNumber 2.8), strings for ASCII tags (trailing NULs and blanks removed), arrays for
// multi-valued tags (ISOSpeedRatings, ExifVersion, LensSpecification), binary values for
// UNDEFINED blobs (MakerNote). A key is present only when the file gives a usable value.
//
// The mapping from Exif tags to these names is one table (metadata_exiv2.cpp), shared by
// decoding, thumbnails, capture reading, search and export.

namespace kw::imaging::property {

// Top level.
inline constexpr char PixelWidth[] = "PixelWidth";    ///< stored width (before orientation), integer
inline constexpr char PixelHeight[] = "PixelHeight";  ///< stored height, integer
inline constexpr char Orientation[] = "Orientation";  ///< EXIF orientation 1-8, when the file gives one
inline constexpr char Depth[] = "Depth";              ///< bits per component: 8, 16, 32 ...
inline constexpr char IsFloat[] = "IsFloat";          ///< true for floating-point samples; absent otherwise
inline constexpr char IsIndexed[] = "IsIndexed";      ///< true for palette images; absent otherwise
inline constexpr char HasAlpha[] = "HasAlpha";        ///< boolean, always present with the pixel facts
inline constexpr char ColorModel[] = "ColorModel";    ///< "RGB", "Gray", "CMYK" or "Lab"
inline constexpr char ProfileName[] = "ProfileName";  ///< description of the embedded ICC profile
inline constexpr char DPIWidth[] = "DPIWidth";        ///< double, when the file states a resolution
inline constexpr char DPIHeight[] = "DPIHeight";

// Sub-dictionaries.
inline constexpr char ExifDictionary[] = "{Exif}";
inline constexpr char ExifAuxDictionary[] = "{ExifAux}";
inline constexpr char TIFFDictionary[] = "{TIFF}";
inline constexpr char GPSDictionary[] = "{GPS}";
inline constexpr char JFIFDictionary[] = "{JFIF}";
inline constexpr char PNGDictionary[] = "{PNG}";
inline constexpr char HEIFDictionary[] = "{HEIF}";
inline constexpr char WebPDictionary[] = "{WebP}";
inline constexpr char GIFDictionary[] = "{GIF}";
inline constexpr char RawDictionary[] = "{Raw}";

namespace tiff {
inline constexpr char Compression[] = "Compression";
inline constexpr char PhotometricInterpretation[] = "PhotometricInterpretation";
inline constexpr char ImageDescription[] = "ImageDescription";
inline constexpr char Make[] = "Make";
inline constexpr char Model[] = "Model";
inline constexpr char Orientation[] = "Orientation";
inline constexpr char XResolution[] = "XResolution";
inline constexpr char YResolution[] = "YResolution";
inline constexpr char ResolutionUnit[] = "ResolutionUnit";
inline constexpr char Software[] = "Software";
inline constexpr char DateTime[] = "DateTime";
inline constexpr char Artist[] = "Artist";
inline constexpr char HostComputer[] = "HostComputer";
inline constexpr char Copyright[] = "Copyright";
inline constexpr char TileWidth[] = "TileWidth";
inline constexpr char TileLength[] = "TileLength";
}  // namespace tiff

namespace exif {
inline constexpr char ExposureTime[] = "ExposureTime";
inline constexpr char FNumber[] = "FNumber";
inline constexpr char ExposureProgram[] = "ExposureProgram";
inline constexpr char ISOSpeedRatings[] = "ISOSpeedRatings";  ///< array of integers
inline constexpr char SensitivityType[] = "SensitivityType";
inline constexpr char RecommendedExposureIndex[] = "RecommendedExposureIndex";
inline constexpr char ExifVersion[] = "ExifVersion";  ///< array of integers, e.g. [2, 3, 1]
inline constexpr char DateTimeOriginal[] = "DateTimeOriginal";
inline constexpr char DateTimeDigitized[] = "DateTimeDigitized";
inline constexpr char OffsetTime[] = "OffsetTime";
inline constexpr char OffsetTimeOriginal[] = "OffsetTimeOriginal";
inline constexpr char OffsetTimeDigitized[] = "OffsetTimeDigitized";
inline constexpr char ComponentsConfiguration[] = "ComponentsConfiguration";
inline constexpr char CompressedBitsPerPixel[] = "CompressedBitsPerPixel";
inline constexpr char ShutterSpeedValue[] = "ShutterSpeedValue";
inline constexpr char ApertureValue[] = "ApertureValue";
inline constexpr char BrightnessValue[] = "BrightnessValue";
inline constexpr char ExposureBiasValue[] = "ExposureBiasValue";
inline constexpr char MaxApertureValue[] = "MaxApertureValue";
inline constexpr char SubjectDistance[] = "SubjectDistance";
inline constexpr char MeteringMode[] = "MeteringMode";
inline constexpr char LightSource[] = "LightSource";
inline constexpr char Flash[] = "Flash";
inline constexpr char FocalLength[] = "FocalLength";
inline constexpr char SubjectArea[] = "SubjectArea";
inline constexpr char MakerNote[] = "MakerNote";  ///< binary
inline constexpr char UserComment[] = "UserComment";
inline constexpr char SubsecTime[] = "SubsecTime";
inline constexpr char SubsecTimeOriginal[] = "SubsecTimeOriginal";
inline constexpr char SubsecTimeDigitized[] = "SubsecTimeDigitized";
inline constexpr char FlashPixVersion[] = "FlashPixVersion";
inline constexpr char ColorSpace[] = "ColorSpace";  ///< 1 sRGB, 2 Adobe RGB (interop), 65535 uncalibrated
inline constexpr char PixelXDimension[] = "PixelXDimension";
inline constexpr char PixelYDimension[] = "PixelYDimension";
inline constexpr char FocalPlaneXResolution[] = "FocalPlaneXResolution";
inline constexpr char FocalPlaneYResolution[] = "FocalPlaneYResolution";
inline constexpr char FocalPlaneResolutionUnit[] = "FocalPlaneResolutionUnit";
inline constexpr char ExposureIndex[] = "ExposureIndex";
inline constexpr char SensingMethod[] = "SensingMethod";
inline constexpr char FileSource[] = "FileSource";
inline constexpr char SceneType[] = "SceneType";
inline constexpr char CustomRendered[] = "CustomRendered";
inline constexpr char ExposureMode[] = "ExposureMode";
inline constexpr char WhiteBalance[] = "WhiteBalance";
inline constexpr char DigitalZoomRatio[] = "DigitalZoomRatio";
inline constexpr char FocalLenIn35mmFilm[] = "FocalLenIn35mmFilm";
inline constexpr char SceneCaptureType[] = "SceneCaptureType";
inline constexpr char GainControl[] = "GainControl";
inline constexpr char Contrast[] = "Contrast";
inline constexpr char Saturation[] = "Saturation";
inline constexpr char Sharpness[] = "Sharpness";
inline constexpr char SubjectDistRange[] = "SubjectDistRange";
inline constexpr char ImageUniqueID[] = "ImageUniqueID";
inline constexpr char CameraOwnerName[] = "CameraOwnerName";
inline constexpr char BodySerialNumber[] = "BodySerialNumber";
inline constexpr char LensSpecification[] = "LensSpecification";  ///< array of 4 doubles
inline constexpr char LensMake[] = "LensMake";
inline constexpr char LensModel[] = "LensModel";
inline constexpr char LensSerialNumber[] = "LensSerialNumber";
inline constexpr char Gamma[] = "Gamma";
}  // namespace exif

namespace exifaux {
inline constexpr char LensInfo[] = "LensInfo";  ///< array of 4 doubles
inline constexpr char LensModel[] = "LensModel";
inline constexpr char LensID[] = "LensID";
inline constexpr char LensSerialNumber[] = "LensSerialNumber";
inline constexpr char SerialNumber[] = "SerialNumber";
inline constexpr char ImageNumber[] = "ImageNumber";
inline constexpr char FlashCompensation[] = "FlashCompensation";
inline constexpr char OwnerName[] = "OwnerName";
inline constexpr char Firmware[] = "Firmware";
}  // namespace exifaux

namespace gps {
inline constexpr char Version[] = "GPSVersion";      ///< array of integers
inline constexpr char LatitudeRef[] = "LatitudeRef";  ///< "N" or "S"
inline constexpr char Latitude[] = "Latitude";        ///< degrees, double, >= 0
inline constexpr char LongitudeRef[] = "LongitudeRef";
inline constexpr char Longitude[] = "Longitude";
inline constexpr char AltitudeRef[] = "AltitudeRef";  ///< integer 0 above, 1 below sea level
inline constexpr char Altitude[] = "Altitude";        ///< metres, double
inline constexpr char TimeStamp[] = "TimeStamp";      ///< "HH:MM:SS" or "HH:MM:SS.ss" (UTC)
inline constexpr char DateStamp[] = "DateStamp";      ///< "YYYY:MM:DD"
inline constexpr char Satellites[] = "Satellites";
inline constexpr char Status[] = "Status";
inline constexpr char MeasureMode[] = "MeasureMode";
inline constexpr char DOP[] = "DOP";
inline constexpr char SpeedRef[] = "SpeedRef";
inline constexpr char Speed[] = "Speed";
inline constexpr char TrackRef[] = "TrackRef";
inline constexpr char Track[] = "Track";
inline constexpr char ImgDirectionRef[] = "ImgDirectionRef";
inline constexpr char ImgDirection[] = "ImgDirection";
inline constexpr char MapDatum[] = "MapDatum";
inline constexpr char DestLatitudeRef[] = "DestLatitudeRef";
inline constexpr char DestLatitude[] = "DestLatitude";
inline constexpr char DestLongitudeRef[] = "DestLongitudeRef";
inline constexpr char DestLongitude[] = "DestLongitude";
inline constexpr char DestBearingRef[] = "DestBearingRef";
inline constexpr char DestBearing[] = "DestBearing";
inline constexpr char DestDistanceRef[] = "DestDistanceRef";
inline constexpr char DestDistance[] = "DestDistance";
inline constexpr char ProcessingMethod[] = "ProcessingMethod";
inline constexpr char AreaInformation[] = "AreaInformation";
inline constexpr char Differental[] = "Differental";  ///< ImageIO's spelling
inline constexpr char HPositioningError[] = "HPositioningError";
}  // namespace gps

namespace jfif {
inline constexpr char Version[] = "JFIFVersion";  ///< array of integers, e.g. [1, 0, 1]
inline constexpr char XDensity[] = "XDensity";
inline constexpr char YDensity[] = "YDensity";
inline constexpr char DensityUnit[] = "DensityUnit";
inline constexpr char IsProgressive[] = "IsProgressive";  ///< boolean
}  // namespace jfif

namespace png {
inline constexpr char Gamma[] = "Gamma";
inline constexpr char InterlaceType[] = "InterlaceType";
inline constexpr char XPixelsPerMeter[] = "XPixelsPerMeter";
inline constexpr char YPixelsPerMeter[] = "YPixelsPerMeter";
inline constexpr char sRGBIntent[] = "sRGBIntent";
inline constexpr char Author[] = "Author";
inline constexpr char Copyright[] = "Copyright";
inline constexpr char CreationTime[] = "CreationTime";
inline constexpr char Description[] = "Description";
inline constexpr char Software[] = "Software";
inline constexpr char Title[] = "Title";
}  // namespace png

}  // namespace kw::imaging::property
