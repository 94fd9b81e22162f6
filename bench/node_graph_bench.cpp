// Import refusals of node graphs that multiply: a 1.4 KB glTF whose 40 nodes each list the next one
// twice (2^40 paths) and a COLLADA library of 40 nodes that each instance the next one twice, both
// refused at the 1,000,000-part limit; and, for scale, the deepest glTF chain the importer takes
// (512 nodes). The refusals cost the limit's walk, not the paths the files describe.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <span>
#include <string>

#include "dae_import/import.hpp"
#include "gltf_import/import.hpp"

namespace node_graph_bench {

using namespace zuv;

constexpr const char* kTetraHead =
    R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":72,"uri":"data:application/octet-stream;base64,)"
    R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAACAAEAAAABAAMAAQACAAMAAAADAAIA"}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":24}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
    R"({"bufferView":1,"componentType":5123,"count":12,"type":"SCALAR"}],)"
    R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)";

/// `levels` nodes, each listing the next `copies` times, above the node with the tetrahedron.
std::string gltf_nodes(int levels, int copies) {
  std::string nodes;
  for (int i = 0; i < levels; ++i) {
    std::string children;
    for (int c = 0; c < copies; ++c) children += fmt::format("{}{}", c ? "," : "", i + 1);
    nodes += fmt::format(R"({{"children":[{}]}},)", children);
  }
  return std::string(kTetraHead) + R"("nodes":[)" + nodes + R"({"mesh":0}],"scenes":[{"nodes":[0]}]})";
}

std::string dae_doubling(int levels) {
  std::string s =
      R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1"><asset/>)"
      R"(<library_geometries><geometry id="g"><mesh><source id="p"><float_array id="pa" count="12">)"
      R"(0 0 0 1 0 0 0 1 0 0 0 1</float_array><technique_common><accessor source="#pa" count="4" stride="3"/>)"
      R"(</technique_common></source><vertices id="v"><input semantic="POSITION" source="#p"/></vertices>)"
      R"(<triangles count="4"><input semantic="VERTEX" source="#v" offset="0"/><p>0 2 1 0 1 3 1 2 3 0 3 2</p>)"
      R"(</triangles></mesh></geometry></library_geometries><library_nodes>)";
  for (int i = 0; i < levels; ++i)
    s +=
        fmt::format(R"(<node id="n{}"><instance_node url="#n{}"/><instance_node url="#n{}"/></node>)", i, i + 1, i + 1);
  s += fmt::format(R"(<node id="n{}"><instance_geometry url="#g"/></node></library_nodes>)", levels);
  return s + R"(<library_visual_scenes><visual_scene id="s"><node id="r"><instance_node url="#n0"/></node>)"
             R"(</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>)";
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_GltfDoublingRefused(benchmark::State& state) {
  const std::string text = gltf_nodes(static_cast<int>(state.range(0)), 2);
  for (auto _ : state) {
    auto r = gltf_import::import(bytes_of(text));
    if (r || r.error().kind != gltf_import::GltfErrorKind::ExpansionExceeded) {
      state.SkipWithError("the doubling graph was not refused for its expansion");
      return;
    }
  }
  state.SetLabel(fmt::format("{} bytes, 2^{} paths", text.size(), state.range(0)));
}
BENCHMARK(BM_GltfDoublingRefused)->Arg(24)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_DaeDoublingRefused(benchmark::State& state) {
  const std::string text = dae_doubling(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = dae_import::import(bytes_of(text), {});
    if (r || r.error().kind != dae_import::DaeErrorKind::Unsupported) {
      state.SkipWithError("the doubling library was not refused");
      return;
    }
  }
  state.SetLabel(fmt::format("{} bytes, 2^{} paths", text.size(), state.range(0)));
}
BENCHMARK(BM_DaeDoublingRefused)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_GltfDeepestChain(benchmark::State& state) {
  const std::string text = gltf_nodes(511, 1);
  for (auto _ : state) {
    auto r = gltf_import::import(bytes_of(text));
    if (!r || r->scene.roots.size() != 1) {
      state.SkipWithError("the 512-node chain did not import");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_GltfDeepestChain)->Unit(benchmark::kMillisecond);

}  // namespace node_graph_bench
