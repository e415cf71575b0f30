// The settings archive: a ZIP of a packed directory, written and read through minizip and
// zlib. Every function returns 0 on success and a negative code on failure, after logging it.
#pragma once
#include <cstdint>
#include <string>

#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

// The ZIP layer's own codes (ZIP_LAYER_E_*, in the result code table) are shown in the
// archive functions' log messages ("ZipAdd fail: %X", "UnzipItem fail: %X", ...); the
// functions themselves return -1.

// Packs every file of `directory` (one level; a trailing separator is optional) into a new
// archive at `archivePath`: bare entry names in the reverse order of the listing, each with
// its last-write time, deflated at level 5 except what deflating would not shrink: already
// compressed types, files that do not shrink, and files whose first MiB does not shrink by
// 5 % at a fast level are stored. Files above 4 MiB are deflated on `deflateThreads`
// threads (0: one per core, at most 8) into one ordinary deflate stream. A subdirectory,
// or a folder that does not exist, fails the packing. A file of 4 GiB or more is recorded
// as Zip64. The archive is created anew and owner-only; whatever stood at `archivePath`, a
// link included, is replaced, never written through. Returns 0, -1, or the listing's or
// allocation's own code; on failure no archive file is left behind.
[[nodiscard]] int32_t ZipDirectory(const std::string& directory, const std::string& archivePath,
                                   unsigned deflateThreads = 0);

// Unpacks every entry of the archive into `destination` (created when missing; its parent
// must exist), replacing existing files and creating the folders an entry names. Bytes
// after the archive's end record (decryption leaves up to 15 zero bytes there) are ignored.
// Entry names are confined to the destination; entries that are symbolic links are skipped.
// Sizes and places kept in Zip64 records (entries of 4 GiB and more) are honoured. Files
// are created owner-only; one standing at an entry's path, or a link there, is replaced,
// never written through. Corrupt or inconsistent data (failed inflate, checksum or
// size mismatch, entries sharing stored bytes) fails. So does, before anything is written, an
// archive whose entries declare more in total than the destination's file system has free
// less 64 MiB, or than the larger of 8 GiB and 100 times the archive's own size.
[[nodiscard]] int32_t UnzipFile(const std::string& archivePath, const std::string& destination);

}  // namespace HLVN::KV9020::KVADMIN
