// COLLADA node graphs that multiply, shared by the tests and the benchmarks: library nodes that
// each place the next one twice, and a chain of them with siblings that each place its top twice.
#pragma once

#include <string>

#include <fmt/format.h>

namespace zuv::fixtures {

/// The XML head of a COLLADA file holding a tetrahedron geometry "g"; the library nodes follow.
inline constexpr const char* kDaeTetraHead =
    R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1"><asset/>)"
    R"(<library_geometries><geometry id="g"><mesh><source id="p"><float_array id="pa" count="12">)"
    R"(0 0 0 1 0 0 0 1 0 0 0 1</float_array><technique_common><accessor source="#pa" count="4" stride="3"/>)"
    R"(</technique_common></source><vertices id="v"><input semantic="POSITION" source="#p"/></vertices>)"
    R"(<triangles count="4"><input semantic="VERTEX" source="#v" offset="0"/><p>0 2 1 0 1 3 1 2 3 0 3 2</p>)"
    R"(</triangles></mesh></geometry></library_geometries>)";

/// A COLLADA file of the tetrahedron with the library nodes `nodes` and the nodes `scene` of the
/// visual scene it instances.
inline std::string dae_file(const std::string& nodes, const std::string& scene) {
  // Appended in place: a chain of temporaries here trips GCC 12's -Warray-bounds where it inlines.
  std::string out(kDaeTetraHead);
  out += "<library_nodes>";
  out += nodes;
  out += R"(</library_nodes><library_visual_scenes><visual_scene id="s">)";
  out += scene;
  out += R"(</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>)";
  return out;
}

/// Library nodes n0 … n{levels − 1} that each place the next one twice, above n{levels} holding the
/// tetrahedron; the scene places n0 once.
inline std::string dae_doubling(int levels) {
  std::string nodes;
  for (int i = 0; i < levels; ++i)
    nodes +=
        fmt::format(R"(<node id="n{}"><instance_node url="#n{}"/><instance_node url="#n{}"/></node>)", i, i + 1, i + 1);
  nodes += fmt::format(R"(<node id="n{}"><instance_geometry url="#g"/></node>)", levels);
  return dae_file(nodes, R"(<node id="r"><instance_node url="#n0"/></node>)");
}

/// Library nodes c0 … c{chain − 1}, c0 holding the tetrahedron and each other one placing the
/// previous one twice, and `siblings` library nodes s{i} that each place the chain's top twice; the
/// scene places every sibling once when `placed`, else nothing. Flattened, the definitions hold
/// 2^chain − 1 + siblings × 2^chain meshes, and placed siblings put siblings × 2^chain in the scene.
inline std::string dae_chain_siblings(int chain, int siblings, bool placed) {
  std::string nodes = R"(<node id="c0"><instance_geometry url="#g"/></node>)";
  for (int i = 1; i < chain; ++i)
    nodes +=
        fmt::format(R"(<node id="c{}"><instance_node url="#c{}"/><instance_node url="#c{}"/></node>)", i, i - 1, i - 1);
  std::string scene;
  for (int i = 0; i < siblings; ++i) {
    nodes +=
        fmt::format(R"(<node id="s{0}"><instance_node url="#c{1}"/><instance_node url="#c{1}"/></node>)", i, chain - 1);
    if (placed) scene += fmt::format(R"(<node><instance_node url="#s{}"/></node>)", i);
  }
  return dae_file(nodes, scene);
}

}  // namespace zuv::fixtures
