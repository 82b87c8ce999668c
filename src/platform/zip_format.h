// The fixed facts of the ZIP format that the archive reader (zip.h) and the
// veskball writer (pack/zipwriter.h) share: record signatures, the lengths of
// the records' fixed parts, compression methods, flag bits and extra-field
// IDs. All multi-byte fields are little-endian. Constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::zip {

// Record signatures.
inline constexpr uint32_t kLocalSig = 0x04034b50;         // local file header
inline constexpr uint32_t kCentralSig = 0x02014b50;       // central directory record
inline constexpr uint32_t kEndSig = 0x06054b50;           // end of central directory
inline constexpr uint32_t kEnd64LocatorSig = 0x07064b50;  // ZIP64 end locator
inline constexpr uint32_t kEnd64Sig = 0x06064b50;         // ZIP64 end of central directory

// Lengths of the fixed parts, before the name, extra field and comment.
inline constexpr size_t kLocalLen = 30;
inline constexpr size_t kCentralLen = 46;
inline constexpr size_t kEndLen = 22;
inline constexpr size_t kEnd64LocatorLen = 20;
inline constexpr size_t kEnd64Len = 56;

// Compression methods.
inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflated = 8;

// General-purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 1 << 0;
inline constexpr uint16_t kFlagUtf8 = 1 << 11;  // names are UTF-8

// Extra-field IDs.
inline constexpr uint16_t kZip64Extra = 0x0001;
inline constexpr uint16_t kTimestampExtra = 0x5455;  // extended timestamp (Unix times)

// The largest value of a 16- and a 32-bit field; a ZIP64 field takes over
// where the plain one holds it.
inline constexpr uint16_t kMax16 = 0xffff;
inline constexpr uint32_t kMax32 = 0xffffffff;

}  // namespace platform::zip
