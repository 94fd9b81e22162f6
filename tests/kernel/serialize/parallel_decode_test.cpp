// Objects decoded on several threads against the one-by-one decode: the same objects in the same
// order, and the same first error when several buffers are bad; and the same through a whole file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>

#include "kernel/serialize/load.hpp"
#include "kernel/serialize/parallel_decode.hpp"
#include "kernel/serialize/save.hpp"
#include "kernel/serialize/zip_read.hpp"
#include "kernel/serialize/zip_write.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::make_box;

// Enough boxes that their buffers are spread over several threads.
constexpr std::size_t kManyBoxes = 1200;

std::vector<Bytes> box_buffers(std::size_t n, std::span<const MaterialId> materials) {
  std::map<MaterialId, std::uint32_t> index;
  for (std::uint32_t i = 0; i < materials.size(); ++i) index[materials[i]] = i;
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 2.0 * static_cast<double>(i);
    Object box = make_box({x, 0, 0}, {x + 1, 1, 1 + 0.001 * static_cast<double>(i % 7)});
    if (!materials.empty() && i % 5 == 0) box.material = materials[i % materials.size()];
    out.push_back(encode_object(box, index));
  }
  return out;
}

/// Ways to spoil a buffer, each with its own error.
enum class Spoil { Magic, Truncate, Watertight, Version };

void spoil(Bytes& b, Spoil how) {
  switch (how) {
    case Spoil::Magic: b[0] = 'X'; break;
    case Spoil::Truncate: b.resize(b.size() / 2); break;
    case Spoil::Watertight: b[8] = 0; break;  // a closed box stored as open
    case Spoil::Version: b[4] = 99; break;
  }
}

std::vector<std::span<const std::uint8_t>> spans_of(const std::vector<Bytes>& buffers) {
  return {buffers.begin(), buffers.end()};
}

/// The one-by-one decode the threaded one must match.
std::optional<ObjectDecodeFailure> first_failure_in_order(const std::vector<Bytes>& buffers,
                                                          std::span<const MaterialId> materials) {
  for (std::size_t i = 0; i < buffers.size(); ++i)
    if (auto o = decode_object(buffers[i], materials); !o) return ObjectDecodeFailure{i, o.error()};
  return std::nullopt;
}

TEST(ParallelDecode, SameObjectsInOrderOnAnyThreadCount) {
  const std::vector<MaterialId> materials = {MaterialId{1, 1}, MaterialId{2, 1}, MaterialId{3, 1}};
  const std::vector<Bytes> buffers = box_buffers(kManyBoxes, materials);
  for (unsigned threads : {1u, 3u, 8u}) {
    auto got = decode_objects(spans_of(buffers), materials, threads);
    ASSERT_TRUE(got) << threads;
    ASSERT_EQ(got->size(), buffers.size());
    for (std::size_t i = 0; i < buffers.size(); ++i)
      ASSERT_EQ(*(*got)[i], decode_object(buffers[i], materials).value()) << threads << " threads, object " << i;
  }
}

// Runs of small solids decoded one after the other share rooms for their slots, and large ones
// (cylinders here) keep their own: every solid still equals its one-by-one decode, keeps its
// slots while the others go, and edits as the plain solid does.
TEST(ParallelDecode, SolidsSharingRoomsEqualTheOneByOneDecode) {
  std::vector<Bytes> buffers = box_buffers(kManyBoxes, {});
  for (std::size_t i = 0; i < buffers.size(); i += 37)
    buffers[i] = encode_object(zuv::fixtures::make_cylinder({.segments = 24 + static_cast<int>(i % 5)}), {});
  std::vector<Object> plain;
  for (const Bytes& b : buffers) plain.push_back(decode_object(b, {}).value());
  for (unsigned threads : {1u, 3u, 8u}) {
    auto got = decode_objects(spans_of(buffers), {}, threads);
    ASSERT_TRUE(got) << threads;
    for (std::size_t i = 0; i < buffers.size(); ++i) ASSERT_EQ(*(*got)[i], plain[i]) << threads << " threads, " << i;
    // Every other solid goes; one of those left is edited (it copies and grows out of the room).
    for (std::size_t i = 0; i < got->size(); i += 2) (*got)[i].reset();
    Object edited = *(*got)[501];
    (void)edited.faces.remove(FaceId{1, 1});
    (*got)[501] = std::make_shared<const Object>(std::move(edited));
    for (std::size_t i = 1; i < got->size(); i += 2)
      if (i != 501) {
        ASSERT_EQ(*(*got)[i], plain[i]) << threads << " threads, " << i;
      }
    EXPECT_EQ((*got)[501]->faces.size(), plain[501].faces.size() - 1);
  }
}

TEST(ParallelDecode, FirstBadBufferInOrderWinsOnAnyThreadCount) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, Spoil>> bad;
  };
  const Case cases[] = {
      {"two bad, the later one failing faster", {{900, Spoil::Watertight}, {1100, Spoil::Magic}}},
      {"the first and the last", {{0, Spoil::Truncate}, {kManyBoxes - 1, Spoil::Version}}},
      {"neighbours in one block", {{17, Spoil::Version}, {18, Spoil::Magic}}},
      {"many, from the end backwards", {{1190, Spoil::Magic}, {800, Spoil::Truncate}, {401, Spoil::Watertight}}},
  };
  const std::vector<Bytes> clean = box_buffers(kManyBoxes, {});
  for (const Case& c : cases) {
    std::vector<Bytes> buffers = clean;
    for (const auto& [at, how] : c.bad) spoil(buffers[at], how);
    const auto want = first_failure_in_order(buffers, {});
    ASSERT_TRUE(want) << c.what;
    for (unsigned threads : {1u, 2u, 8u}) {
      auto got = decode_objects(spans_of(buffers), {}, threads);
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().index, want->index) << c.what << ", " << threads << " threads";
      EXPECT_EQ(got.error().error, want->error) << c.what << ", " << threads << " threads";
    }
  }
}

/// A file of many boxes whose geometry entries at `bad` are spoiled.
Bytes box_file_with_bad_entries(const std::vector<std::pair<std::size_t, Spoil>>& bad) {
  Document d;
  for (std::size_t i = 0; i < kManyBoxes; ++i) {
    const double x = 2.0 * static_cast<double>(i);
    d.insert_object_record(make_box({x, 0, 0}, {x + 1, 1, 1}));
  }
  const Bytes file = save_document(d).value();
  auto zip = ZipReader::open(file).value();
  ZipWriter w;
  for (const std::string& name : zip.names()) {
    Bytes entry = zip.read(name).value();
    for (const auto& [at, how] : bad)
      if (name == fmt::format("geometry/obj_{}.bin", at)) spoil(entry, how);
    w.add(name, entry);
  }
  return std::move(w).finish();
}

TEST(ParallelDecode, FileWithTwoCorruptObjectsReportsTheFirst) {
  const Bytes file = box_file_with_bad_entries({{700, Spoil::Watertight}, {1000, Spoil::Magic}});
  auto doc = load_document(file);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(),
            "geometry buffer corrupt at byte 8: watertight byte disagrees with rebuilt topology");

  const Bytes good = box_file_with_bad_entries({});
  auto opened = load_document(good);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->stores().objects.size(), kManyBoxes);
  EXPECT_EQ(save_document(*opened).value(), good);
}

}  // namespace
}  // namespace zuv::kernel
