// ZIP writer and reader: fixed metadata, real-tool acceptance, refusals before reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/serialize/load_error.hpp"
#include "kernel/serialize/zip_read.hpp"
#include "kernel/serialize/zip_write.hpp"
#include "support/shell.hpp"

namespace zuv::kernel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ZIP stores its numbers with the low byte first, whatever the host does. Nothing checks the
// bounds, so callers must know that both bytes lie inside the buffer.
std::uint16_t rd16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t rd32(const Bytes& b, std::size_t at) {
  // The top byte is widened to unsigned before the shift, so a value of 0x80 or more does not land
  // in the sign bit of an int.
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24));
}

// The names are 13, 18 and 18 bytes long and the data 9, 14 and 0 bytes. Offsets and sizes in the
// tests below depend on these lengths and on manifest.json coming first; the last entry covers
// empty data.
Bytes sample_archive(std::size_t align = 1) {
  ZipWriter w;
  w.add("manifest.json", bytes_of("{\"a\": 1}\n"), align);
  w.add("geometry/obj_0.bin", bytes_of("ZUVG0123456789"), align);
  w.add("textures/tex_3.jpg", Bytes{}, align);
  return std::move(w).finish();
}

// The process id keeps test processes running side by side off each other's file. The caller
// removes the file.
std::filesystem::path write_temp(const Bytes& b, const std::string& stem) {
  auto path = std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(::getpid()) + ".zip");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // another program opens the path.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

TEST(ZipWrite, FixedMetadataInEveryHeader) {
  const Bytes z = sample_archive();
  // Walk the local headers.
  std::size_t at = 0;
  for (int e = 0; e < 3; ++e) {
    // A wrong signature means the walk has lost its place, so the test stops here instead of
    // reading further fields at a meaningless offset.
    ASSERT_EQ(rd32(z, at), 0x04034b50u);
    EXPECT_EQ(rd16(z, at + 8), 0) << "stored";
    EXPECT_EQ(rd16(z, at + 6) & 1, 0) << "not encrypted";
    EXPECT_EQ(rd16(z, at + 10), 0x0000) << "time";
    // A DOS date packs years since 1980 from bit 9, the month from bit 5 and the day below that:
    // 0x0021 is year 0, month 1, day 1.
    EXPECT_EQ(rd16(z, at + 12), 0x0021) << "date";
    EXPECT_EQ(rd32(z, at + 18), rd32(z, at + 22)) << "sizes equal";
    EXPECT_EQ(rd16(z, at + 28), 0) << "no extra field at alignment 1";
    // Steps over the 30 fixed bytes, the name and the data; the extra field was just checked to be
    // empty. The headers thus lie at 0, 52 (30 + 13 + 9) and 114, and the directory begins at 162.
    at += 30 + rd16(z, at + 26) + rd32(z, at + 18);
  }
  // Central directory entries.
  for (int e = 0; e < 3; ++e) {
    ASSERT_EQ(rd32(z, at), 0x02014b50u);
    EXPECT_EQ(rd16(z, at + 4) >> 8, 3) << "made by Unix";
    EXPECT_EQ(rd16(z, at + 10), 0);
    EXPECT_EQ(rd16(z, at + 12), 0x0000);
    EXPECT_EQ(rd16(z, at + 14), 0x0021);
    // With Unix as the maker, the high 16 bits hold the file mode: a regular file, rw-r--r--.
    EXPECT_EQ(rd32(z, at + 38), 0100644u << 16);
    // Extra field and comment lengths are left out of the step, so an entry that had either would
    // fail the next signature check.
    at += 46 + rd16(z, at + 28);
  }
  ASSERT_EQ(rd32(z, at), 0x06054b50u);
  EXPECT_EQ(rd16(z, at + 10), 3);
  EXPECT_EQ(at + 22, z.size()) << "no archive comment";
  // A second build must give the same bytes, which a clock reading or a random value in the
  // headers would break.
  EXPECT_EQ(sample_archive(), z) << "deterministic";
}

TEST(ZipWrite, AnArchiveIsItsEntriesAndTheEndRecord) {
  // The arguments are name length and data size. The result covers the local header, the data and
  // the directory record, so the name counts twice: 30 + 46 + 2 * 13 + 9 = 111 for the first
  // entry.
  const std::uint64_t entries =
      ZipWriter::entry_bytes(13, 9) + ZipWriter::entry_bytes(18, 14) + ZipWriter::entry_bytes(18, 0);
  EXPECT_EQ(sample_archive().size(), entries + ZipWriter::kEndBytes);
  EXPECT_EQ(ZipWriter().finish().size(), ZipWriter::kEndBytes);
}

TEST(ZipWrite, UnzipAndZipinfoAcceptTheArchive) {
  const auto path = write_temp(sample_archive(), "zuv_zip");
  const std::string t = fixtures::shell_output("unzip -t '" + path.string() + "' 2>&1");
  EXPECT_NE(t.find("No errors detected"), std::string::npos) << t;
  const std::string v = fixtures::shell_output("zipinfo -v '" + path.string() + "' 2>&1");
  EXPECT_EQ(v.find("<exit"), std::string::npos) << v;
  // Three entries, each stored, dated 1980 Jan 1 00:00, Unix rw-r--r--.
  std::size_t count = 0;
  // Moving p one past each match keeps find from returning the same one again.
  for (std::size_t p = 0; (p = v.find("compression method:", p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(v.find("deflated"), std::string::npos) << v;
  EXPECT_NE(v.find("none (stored)"), std::string::npos) << v;
  EXPECT_NE(v.find("1980 Jan 1 00:00:00"), std::string::npos) << v;
  EXPECT_NE(v.find("-rw-r--r--"), std::string::npos) << v;
  EXPECT_NE(v.find("file system or operating system of origin:      Unix"), std::string::npos) << v;
  // The checks above are EXPECT, not ASSERT, so a failed one still reaches this clean-up.
  std::filesystem::remove(path);
}

TEST(ZipWrite, AlignmentPadsDataStart) {
  const Bytes z = sample_archive(64);
  std::size_t at = 0;
  for (int e = 0; e < 3; ++e) {
    ASSERT_EQ(rd32(z, at), 0x04034b50u);
    // The padding sits in the local extra field, whose length is at offset 28. The first data
    // would otherwise start at 30 + 13 = 43, so reaching 64 takes at least 21 bytes of it.
    const std::size_t data = at + 30 + rd16(z, at + 26) + rd16(z, at + 28);
    EXPECT_EQ(data % 64, 0u) << "entry " << e;
    at = data + rd32(z, at + 18);
  }
  auto r = ZipReader::open(z);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->read("geometry/obj_0.bin").value(), bytes_of("ZUVG0123456789"));
  const auto path = write_temp(z, "zuv_zip_aligned");
  EXPECT_NE(fixtures::shell_output("unzip -t '" + path.string() + "' 2>&1").find("No errors detected"),
            std::string::npos);
  std::filesystem::remove(path);
}

TEST(ZipRead, ReadsByExactName) {
  const Bytes z = sample_archive();
  auto r = ZipReader::open(z);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->read("manifest.json").value(), bytes_of("{\"a\": 1}\n"));
  EXPECT_EQ(r->read("textures/tex_3.jpg").value(), Bytes{});
  EXPECT_EQ(r->names(), (std::vector<std::string>{"manifest.json", "geometry/obj_0.bin", "textures/tex_3.jpg"}));
  EXPECT_EQ(r->stored_size("geometry/obj_0.bin"), 14u);
  // An empty entry has a size of 0, which differs from the empty optional that an absent name
  // gives below.
  EXPECT_EQ(r->stored_size("textures/tex_3.jpg"), 0u);
  for (const char* wrong : {"Manifest.json", "MANIFEST.JSON", "manifest.json ", "/manifest.json", ""}) {
    auto e = r->read(wrong);
    ASSERT_FALSE(e) << wrong;
    EXPECT_EQ(LoadError::from_zip(e.error()).message(), std::string("missing container entry: ") + wrong);
    EXPECT_FALSE(r->stored_size(wrong)) << wrong;
  }
}

TEST(ZipRead, RefusesNonStoredEncryptedAndCorruptEntries) {
  const Bytes good = sample_archive();
  // The directory offset is at byte 16 of the 22-byte end record. With no archive comment behind
  // it, that is 6 bytes before the end of the file.
  const std::size_t cd = rd32(good, good.size() - 6);
  struct Case {
    const char* what;
    // Patches hit manifest.json, the first entry: its local header is at 0 and its directory
    // record at cd.
    void (*patch)(Bytes&, std::size_t cd);
    bool located;  ///< the plain walk still guesses where the data is
    bool stored;   ///< the directory still gives a stored, unencrypted entry
  };
  const Case cases[] = {
      {"deflate method",
       [](Bytes& b, std::size_t c) {
         // The method is stored in both headers, at 8 locally and at 10 in the directory. Changing
         // both keeps them in agreement, so the method itself is what gets refused.
         b[8] = 8;
         b[c + 10] = 8;
       },
       false, false},
      {"encrypted flag",
       [](Bytes& b, std::size_t c) {
         b[6] |= 1;
         b[c + 8] |= 1;
       },
       false, false},
      {"crc mismatch", [](Bytes& b, std::size_t) { b[30 + 13] ^= 0x20; }, true, true},
      {"bad local signature", [](Bytes& b, std::size_t) { b[0] = 'X'; }, false, true},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.patch(b, cd);
    EXPECT_EQ(ZipReader::locate(b, "manifest.json").has_value(), c.located) << c.what;
    auto r = ZipReader::open(b);
    // Damage to one entry does not stop the archive from opening; it shows when that entry is
    // read.
    ASSERT_TRUE(r) << c.what;
    auto e = r->read("manifest.json");
    ASSERT_FALSE(e) << c.what;
    EXPECT_EQ(LoadError::from_zip(e.error()).message(), "missing container entry: manifest.json") << c.what;
    // The other entries stay readable.
    EXPECT_TRUE(r->read("geometry/obj_0.bin")) << c.what;
    // The directory tells a compressed or encrypted entry apart before any data is read.
    EXPECT_EQ(r->stored_size("manifest.json").has_value(), c.stored) << c.what;
  }
}

// The plain walk finds each entry's data where the reader views it, and nothing for a name not
// there or an archive it does not understand (here: a byte past the end-of-directory record).
TEST(ZipRead, LocateFindsTheDataTheReaderViews) {
  const Bytes z = sample_archive();
  auto r = ZipReader::open(z);
  ASSERT_TRUE(r);
  for (const std::string& name : r->names()) {
    const auto at = ZipReader::locate(z, name);
    ASSERT_TRUE(at) << name;
    const auto view = r->view(name);
    ASSERT_TRUE(view) << name;
    // Comparing addresses rather than contents shows that both results point into z itself, for
    // the empty entry too.
    EXPECT_EQ(at->data(), view->bytes().data()) << name;
    EXPECT_EQ(at->size(), view->bytes().size()) << name;
  }
  EXPECT_FALSE(ZipReader::locate(z, "Manifest.json"));
  EXPECT_FALSE(ZipReader::locate(z, "manifest.jso"));
  Bytes trailing = z;
  trailing.push_back(0);
  EXPECT_FALSE(ZipReader::locate(trailing, "manifest.json"));
  EXPECT_FALSE(ZipReader::locate(Bytes(z.begin(), z.end() - 1), "manifest.json"));
}

TEST(ZipRead, SizeCapAndNonArchives) {
  const Bytes z = sample_archive();
  auto r = ZipReader::open(z);
  ASSERT_TRUE(r);
  // The cap is inclusive: 14 bytes pass a cap of 14 and fail a cap of 13.
  EXPECT_TRUE(r->read("geometry/obj_0.bin", 14));
  auto over = r->read("geometry/obj_0.bin", 13);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (ZipReadError{ZipReadErrorKind::TooLarge, "geometry/obj_0.bin"}));
  EXPECT_EQ(LoadError::from_zip(over.error()).message(), "not a readable .zuv container");

  for (const Bytes& junk : {Bytes{}, bytes_of("plain text, not an archive"), Bytes(z.begin(), z.end() - 1)}) {
    auto o = ZipReader::open(junk);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().kind, ZipReadErrorKind::NotAnArchive);
    EXPECT_EQ(LoadError::from_zip(o.error()).message(), "not a readable .zuv container");
  }
}

TEST(ZipRead, EveryTruncatedPrefixFailsCleanly) {
  const Bytes z = sample_archive();
  for (std::size_t n = 0; n < z.size(); ++n) {
    const Bytes prefix(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(n));
    // A prefix lacks (part of) the end-of-directory record, so it is no archive at all.
    auto r = ZipReader::open(prefix);
    ASSERT_FALSE(r) << "prefix of " << n << " bytes";
    EXPECT_EQ(r.error().kind, ZipReadErrorKind::NotAnArchive) << "prefix of " << n << " bytes";
  }
}

}  // namespace
}  // namespace zuv::kernel
