// Reads a 3MF file with lib3mf and prints what it found as one JSON line: unit, language,
// metadata, reader warnings, base-material groups, mesh objects (name, vertices, triangles,
// each triangle's base material) and build items. Exit code 0 when lib3mf read the package.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Model/COM/NMR_DLLInterfaces.h"

namespace {

using Json = nlohmann::json;
using namespace NMR;

// Failures go to stdout as one JSON line too, so a caller parses the same stream whatever the
// outcome and tells them apart by "ok" or by exit code 1. With a null instance there is no object
// to ask for an error, and "error" is empty.
[[noreturn]] void fail(PLib3MFBase* instance, const char* step) {
  DWORD code = 0;
  LPCSTR message = nullptr;
  if (instance) lib3mf_getlasterror(instance, &code, &message);
  std::printf("%s\n", Json{{"ok", false}, {"step", step}, {"error", message ? message : ""}}.dump().c_str());
  std::exit(1);
}

// The do/while makes the macro a single statement that takes its semicolon, also under an unbraced
// if. `instance` is the object asked for the error text, so pass the one the call was made on.
#define CHECK(call, instance, step)                \
  do {                                             \
    if ((call) != LIB3MF_OK) fail(instance, step); \
  } while (false)

// Calls the getter twice: with no buffer to learn the size, then with one to fill. Results of the
// getter are not checked; if it writes nothing, the zero-filled buffer gives an empty string.
template <class Get>
std::string utf8(Get get) {
  ULONG needed = 0;
  get(nullptr, 0, &needed);
  // The extra byte leaves room for the terminator whether or not the reported size counts it, and
  // keeps the buffer non-empty when the size is 0.
  std::vector<char> buf(needed + 1);
  get(buf.data(), static_cast<ULONG>(buf.size()), &needed);
  return std::string(buf.data());
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong call exits with 2 and writes to stderr, apart from the 1 and the JSON line of a file
  // that could not be read.
  if (argc != 2) {
    std::fprintf(stderr, "usage: read3mf FILE\n");
    return 2;
  }
  PLib3MFModel* model = nullptr;
  // No model exists yet if this fails, hence the null instance.
  CHECK(lib3mf_createmodel(&model), nullptr, "createmodel");
  PLib3MFModelReader* reader = nullptr;
  CHECK(lib3mf_model_queryreader(model, "3mf", &reader), model, "queryreader");
  // Has to come before the read, since it governs how the reader treats the file.
  CHECK(lib3mf_reader_setstrictmodeactive(reader, true), reader, "strict");
  CHECK(lib3mf_reader_readfromfileutf8(reader, argv[1]), reader, "read");

  Json out = {{"ok", true}};
  DWORD warnings = 0;
  lib3mf_reader_getwarningcount(reader, &warnings);
  out["warnings"] = Json::array();
  // Only the warning texts are reported; the code is fetched because the call takes a place for
  // it.
  for (DWORD i = 0; i < warnings; ++i) {
    DWORD code = 0;
    out["warnings"].push_back(utf8(
        [&](LPSTR b, ULONG n, ULONG* need) { return lib3mf_reader_getwarningutf8(reader, i, &code, b, n, need); }));
  }
  DWORD unit = 0;
  lib3mf_model_getunit(model, &unit);
  // The unit goes out as lib3mf's enum number, not as a name.
  out["unit"] = unit;
  out["language"] =
      utf8([&](LPSTR b, ULONG n, ULONG* need) { return lib3mf_model_getlanguageutf8(model, b, n, need); });
  DWORD metadata = 0;
  lib3mf_model_getmetadatacount(model, &metadata);
  out["metadata"] = Json::object();
  for (DWORD i = 0; i < metadata; ++i) {
    const std::string key =
        utf8([&](LPSTR b, ULONG n, ULONG* need) { return lib3mf_model_getmetadatakeyutf8(model, i, b, n, need); });
    // Entries are keyed by name, so if a key came twice the later value would replace the earlier
    // one.
    out["metadata"][key] =
        utf8([&](LPSTR b, ULONG n, ULONG* need) { return lib3mf_model_getmetadatavalueutf8(model, i, b, n, need); });
  }

  out["basematerials"] = Json::array();
  PLib3MFModelResourceIterator* it = nullptr;
  CHECK(lib3mf_model_getbasematerials(model, &it), model, "basematerials");
  // The iterator starts before the first group, so movenext has to run before getcurrent. Each
  // group fetched is released at the end of its round.
  for (BOOL more = false; lib3mf_resourceiterator_movenext(it, &more) == LIB3MF_OK && more;) {
    PLib3MFModelResource* group = nullptr;
    CHECK(lib3mf_resourceiterator_getcurrent(it, &group), it, "basematerial group");
    DWORD id = 0, count = 0;
    lib3mf_resource_getresourceid(group, &id);
    lib3mf_basematerial_getcount(group, &count);
    Json bases = Json::array();
    for (DWORD i = 0; i < count; ++i) {
      BYTE r = 0, g = 0, b = 0, a = 0;
      lib3mf_basematerial_getdisplaycolor(group, i, &r, &g, &b, &a);
      bases.push_back({{"name", utf8([&](LPSTR s, ULONG n, ULONG* need) {
                          return lib3mf_basematerial_getnameutf8(group, i, s, n, need);
                        })},
                       {"rgba", {r, g, b, a}}});
    }
    out["basematerials"].push_back({{"id", id}, {"bases", bases}});
    lib3mf_release(group);
  }
  // `it` is used again for the mesh objects, so this iterator must be released before the pointer
  // is overwritten.
  lib3mf_release(it);

  out["objects"] = Json::array();
  CHECK(lib3mf_model_getmeshobjects(model, &it), model, "meshobjects");
  for (BOOL more = false; lib3mf_resourceiterator_movenext(it, &more) == LIB3MF_OK && more;) {
    PLib3MFModelMeshObject* mesh = nullptr;
    CHECK(lib3mf_resourceiterator_getcurrent(it, &mesh), it, "mesh object");
    DWORD id = 0, nv = 0, nt = 0;
    lib3mf_resource_getresourceid(mesh, &id);
    lib3mf_meshobject_getvertexcount(mesh, &nv);
    lib3mf_meshobject_gettrianglecount(mesh, &nt);
    std::vector<MODELMESHVERTEX> vertices(nv);
    std::vector<MODELMESHTRIANGLE> triangles(nt);
    // An empty vector may have a null data pointer, so a mesh without vertices or triangles skips
    // the call.
    if (nv) lib3mf_meshobject_getvertices(mesh, vertices.data(), nv, nullptr);
    if (nt) lib3mf_meshobject_gettriangleindices(mesh, triangles.data(), nt, nullptr);
    Json v = Json::array(), t = Json::array(), p = Json::array();
    for (const auto& x : vertices) v.push_back({x.m_fPosition[0], x.m_fPosition[1], x.m_fPosition[2]});
    for (const auto& x : triangles) t.push_back({x.m_nIndices[0], x.m_nIndices[1], x.m_nIndices[2]});
    PLib3MFPropertyHandler* props = nullptr;
    CHECK(lib3mf_meshobject_createpropertyhandler(mesh, &props), mesh, "property handler");
    // Pushes exactly one entry per triangle, a [group, index] pair or null, so that "materials"
    // lines up with "triangles". Two triangles of which only the first has a base material give
    // [[1,0],null], for group 1 and index 0.
    for (DWORD i = 0; i < nt; ++i) {
      DWORD group = 0, index = 0;
      if (lib3mf_propertyhandler_getbasematerial(props, i, &group, &index) == LIB3MF_OK) {
        p.push_back({group, index});
      } else {
        p.push_back(nullptr);
      }
    }
    lib3mf_release(props);
    BOOL manifold = false;
    lib3mf_meshobject_ismanifoldandoriented(mesh, &manifold);
    out["objects"].push_back(
        {{"id", id},
         {"name", utf8([&](LPSTR s, ULONG n, ULONG* need) { return lib3mf_object_getnameutf8(mesh, s, n, need); })},
         {"vertices", v},
         {"triangles", t},
         {"materials", p},
         {"manifold_and_oriented", manifold != 0}});
    lib3mf_release(mesh);
  }
  lib3mf_release(it);

  // Holds only the object id of each build item, in iteration order: an object placed twice is
  // listed twice, and its placement is not reported.
  out["build"] = Json::array();
  PLib3MFModelBuildItemIterator* items = nullptr;
  CHECK(lib3mf_model_getbuilditems(model, &items), model, "build items");
  for (BOOL more = false; lib3mf_builditemiterator_movenext(items, &more) == LIB3MF_OK && more;) {
    PLib3MFModelBuildItem* item = nullptr;
    CHECK(lib3mf_builditemiterator_getcurrent(items, &item), items, "build item");
    DWORD id = 0;
    lib3mf_builditem_getobjectresourceid(item, &id);
    out["build"].push_back(id);
    lib3mf_release(item);
  }
  lib3mf_release(items);
  lib3mf_release(reader);
  lib3mf_release(model);
  // Indent -1 keeps the output on one line. Names and metadata come from the file, and the replace
  // handler substitutes invalid UTF-8 where the default one would throw after all the reading is
  // done.
  std::printf("%s\n", out.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  return 0;
}
