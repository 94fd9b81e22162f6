// COLLADA files written by another tool: Debian's assimp converts OBJ and STL inputs made here to
// .dae, and the importer must bring back the same geometry, materials and missing textures.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dae_helpers.hpp"

namespace zuv::dae_import::testing {
namespace {

/// A fresh folder for one test, removed afterwards.
class TempDir {
 public:
  // mkdtemp fills in the six X characters in place, so it needs the writable buffer of a local
  // string, and only afterwards does that string hold the real name. Without a folder no test here
  // can go on, hence the abort.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-dae-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  // The error_code overload reports a failed removal through ec instead of throwing, which would
  // end the program from a destructor. The result is ignored.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The temporary stream is closed at the end of the statement, so the text is on disk before assimp
// is started. Binary mode matters for the STL bytes.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

/// Converts `in` to the COLLADA file `out` with assimp; the test fails when that does not work.
bool assimp_export(const std::string& in, const std::string& out) {
  // The single quotes let paths contain spaces, but not a single quote. Merging stderr into stdout
  // puts assimp's own messages into the failure text.
  const std::string command = fmt::format("timeout 60 assimp export '{}' '{}' -fcollada </dev/null 2>&1", in, out);
  std::string output;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  // The output is read to its end first, so assimp cannot block on a full pipe while pclose waits
  // for it.
  const int status = ::pclose(p);
  if (status != 0 || !std::filesystem::exists(out)) {
    ADD_FAILURE() << "assimp export failed (scripts/install-deps installs assimp-utils):\n" << output;
    return false;
  }
  return true;
}

TEST(DaeAssimp, ObjCubeWithATexturedMaterial) {
  TempDir dir;
  write(dir.file("cube.mtl"), "newmtl Wood\nKd 0.5 0.25 0.125\nd 0.5\nmap_Kd wood grain.png\n");
  std::string obj = "mtllib cube.mtl\n";
  for (const char* v : {"0 0 0", "1 0 0", "1 1 0", "0 1 0", "0 0 1", "1 0 1", "1 1 1", "0 1 1"})
    obj += fmt::format("v {}\n", v);
  obj += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl Wood\n";
  // Corners are position/texture pairs counted from 1, and each face uses the four texture corners
  // once.
  for (const char* f : {"1/1 4/4 3/3 2/2", "5/1 6/2 7/3 8/4", "1/1 2/2 6/3 5/4", "2/1 3/2 7/3 6/4", "3/1 4/2 8/3 7/4",
                        "4/1 1/2 5/3 8/4"}) {
    obj += fmt::format("f {}\n", f);
  }
  write(dir.file("cube.obj"), obj);
  ASSERT_TRUE(assimp_export(dir.file("cube.obj"), dir.file("cube.dae")));

  const DaeScene s = imported(read_file(dir.file("cube.dae")));
  EXPECT_EQ(s.textures_missing, std::vector<std::string>{"wood grain.png"});
  const auto wood = std::find_if(s.scene.materials.begin(), s.scene.materials.end(),
                                 [](const kernel::Material& m) { return m.name == "Wood"; });
  // The iterator is dereferenced below, so a missing material has to stop the test here.
  ASSERT_NE(wood, s.scene.materials.end());
  // Kd has three different channels, so the equal 200s show that it is not used here. Alpha is 0.5
  // * 255 = 127.5, rounded up to 128.
  EXPECT_EQ(wood->color, (kernel::Rgba{200, 200, 200, 128}));  // texture not supplied; opacity 0.5
  std::vector<const MeshRecipe*> meshes;
  // The collected pointers lead into s, which must outlive them.
  collect_meshes(s.scene.roots, meshes);
  ASSERT_EQ(meshes.size(), 1u);
  const MeshRecipe& cube = *meshes[0];
  // assimp writes one vertex per corner: healing welds them back into 8 corners and 6 squares.
  EXPECT_EQ(cube.positions.size(), 8u);
  ASSERT_EQ(cube.faces.size(), 6u);
  // A file point (x, y, z) arrives as (x, -z, y), so the cube's z range 0..1 becomes y from -1 to
  // 0.
  expect_box(bounds(meshes), {0, -1, 0}, {1, 0, 1}, 1e-7);  // Y up in the file
  const auto wood_index = static_cast<std::uint32_t>(wood - s.scene.materials.begin());
  for (std::size_t f = 0; f < cube.faces.size(); ++f) {
    EXPECT_EQ(cube.face_materials[f], wood_index);
    ASSERT_LT(f, cube.face_uv_frames.size());
    EXPECT_TRUE(cube.face_uv_frames[f].has_value()) << f;
  }
}

TEST(DaeAssimp, BinaryStlTetrahedronKeepsItsShape) {
  TempDir dir;
  // The 80 header bytes are free text, but must not begin with "solid", which marks the ASCII form
  // of STL.
  std::string stl(80, ' ');
  const std::uint32_t count = 4;
  stl.append(reinterpret_cast<const char*>(&count), 4);
  const float tris[4][9] = {{0, 0, 0, 0, 2, 0, 2, 0, 0},
                            {0, 0, 0, 2, 0, 0, 0, 0, 2},
                            {0, 0, 0, 0, 0, 2, 0, 2, 0},
                            {2, 0, 0, 0, 2, 0, 0, 0, 2}};
  for (const auto& t : tris) {
    // With zero normals, the orientation can come only from the order of the corners.
    const float normal[3] = {0, 0, 0};
    stl.append(reinterpret_cast<const char*>(normal), sizeof normal);
    stl.append(reinterpret_cast<const char*>(t), sizeof t);
    // Two attribute bytes close each record: 12 + 36 + 2 = 50 bytes, packed without padding.
    stl.append(2, '\0');
  }
  write(dir.file("tet.stl"), stl);
  ASSERT_TRUE(assimp_export(dir.file("tet.stl"), dir.file("tet.dae")));

  const DaeScene s = imported(read_file(dir.file("tet.dae")));
  std::vector<const MeshRecipe*> meshes;
  collect_meshes(s.scene.roots, meshes);
  ASSERT_EQ(meshes.size(), 1u);
  // The STL stores 4 * 3 = 12 corners, but only four distinct points, so this count shows that
  // they were welded.
  EXPECT_EQ(meshes[0]->positions.size(), 4u);
  EXPECT_EQ(meshes[0]->faces.size(), 4u);
  expect_box(bounds(meshes), {0, -2, 0}, {2, 0, 2}, 1e-7);
  EXPECT_TRUE(s.warnings.empty());
}

}  // namespace
}  // namespace zuv::dae_import::testing
