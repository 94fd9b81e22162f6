// Import refusals of node graphs that multiply: a 1.4 KB glTF whose 40 nodes each list the next one
// twice (2^40 paths) and a COLLADA library of 40 nodes that each instance the next one twice, both
// refused at the 1,000,000-part limit; and, for scale, the deepest glTF chain the importer takes
// (512 nodes); and a COLLADA chain of 18 doubling library nodes with siblings that each place its
// top twice, every node within the limits but the whole import past them. The refusals cost the
// limit's walk, not the paths the files describe.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <span>
#include <string>

#include "dae_import/import.hpp"
#include "gltf_import/import.hpp"
#include "support/node_graphs.hpp"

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
  const std::string text = fixtures::dae_doubling(static_cast<int>(state.range(0)));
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

// Every library node passes the limits; the whole import is refused, past what a saved document
// holds (1 sibling) or past the part budget (4 and 16), at the cost of its counting.
void BM_DaeChainSiblingsRefused(benchmark::State& state) {
  const std::string text = fixtures::dae_chain_siblings(18, static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    auto r = dae_import::import(bytes_of(text), {});
    if (r || (r.error().kind != dae_import::DaeErrorKind::ExpansionExceeded &&
              r.error().kind != dae_import::DaeErrorKind::TooManyEntries)) {
      state.SkipWithError("the chain and its siblings were not refused whole");
      return;
    }
  }
  state.SetLabel(fmt::format("{} bytes, {} siblings", text.size(), state.range(0)));
}
BENCHMARK(BM_DaeChainSiblingsRefused)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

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
