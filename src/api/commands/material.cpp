// Material commands: colour materials in the palette, painting a face or an object's default
// material, and a material's opacity.
#include "api/commands/material.hpp"

#include <tuple>
#include <vector>

#include "api/ids.hpp"
#include "api/locate.hpp"
#include "api/params.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/materials.hpp"

namespace zuv::api::commands {
namespace style {
namespace {

// Creates palette materials, assigns them to faces or objects, and changes their opacity. Handlers
// that work on existing things first turn public ids into kernel ids of the expected kind, then
// let the kernel make the change and translate its error into a refusal. An absent material
// travels to the kernel as an empty optional, which is how a paint is cleared. Painting by object
// id and setting the default material end in the same kernel call. Creation differs: it inserts a
// record directly and answers with the new id.
struct MaterialCreateParams {
  std::string name;
  // Entries stay raw JSON so that channel() can see how each number was written; reading them as
  // numbers here would lose the difference between 1 and 1.0.
  std::vector<Json> color;
  static constexpr std::string_view record_name = "MaterialCreateParams";
  static constexpr auto fields() {
    using P = MaterialCreateParams;
    return std::tuple{params::field("name", &P::name), params::field("color", &P::color)};
  }
};

// Both targets are optional at this level because the record can't express "exactly one";
// material_paint enforces that after reading.
struct PaintParams {
  std::optional<Json> face;
  std::optional<std::string> id;
  std::optional<std::string> material;
  static constexpr std::string_view record_name = "PaintParams";
  static constexpr auto fields() {
    using P = PaintParams;
    return std::tuple{params::field("face", &P::face), params::field("id", &P::id),
                      params::field("material", &P::material)};
  }
};

struct SetDefaultParams {
  std::string id;
  std::optional<std::string> material;
  static constexpr std::string_view record_name = "SetDefaultParams";
  static constexpr auto fields() {
    using P = SetDefaultParams;
    return std::tuple{params::field("id", &P::id), params::field("material", &P::material)};
  }
};

struct SetOpacityParams {
  std::string material;
  // Wider than a byte on purpose of the range check: a value such as 300 fits here and reaches the
  // 0-255 test in material_set_opacity.
  std::uint16_t alpha = 0;
  static constexpr std::string_view record_name = "SetOpacityParams";
  static constexpr auto fields() {
    using P = SetOpacityParams;
    return std::tuple{params::field("material", &P::material), params::field("alpha", &P::alpha)};
  }
};

// A channel is a JSON integer as written (no fraction, no exponent), 0 to 255.
std::optional<std::uint8_t> channel(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;  // floats (1.0, 1e2) are refused too
  const auto n = v.get<std::int64_t>();
  // Unsigned values are compared as unsigned, because one above the signed 64-bit range would not
  // survive in n: 18446744073709551615 would read as -1. Signed values need both bounds, so -1 is
  // refused by n < 0.
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 255 : n < 0 || n > 255) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

}  // namespace

std::expected<kernel::ObjectId, CmdError> resolve_object(Ctx& ctx, std::string_view id) {
  auto entity = ctx.ids().resolve(id);
  // An id that resolves to another kind of entity, such as a material, yields null here and is
  // answered just like an id that resolves to nothing. The pointer refers into the local result,
  // so the id is copied out on return.
  const auto* object = entity ? std::get_if<kernel::ObjectId>(&*entity) : nullptr;
  if (object == nullptr) return std::unexpected(unknown_entity(id));
  return *object;
}

std::expected<kernel::MaterialId, CmdError> resolve_material(Ctx& ctx, std::string_view id) {
  auto entity = ctx.ids().resolve(id);
  // The mirror of resolve_object: an object's id is refused here as unknown, so callers never
  // receive an id of the wrong kind.
  const auto* material = entity ? std::get_if<kernel::MaterialId>(&*entity) : nullptr;
  if (material == nullptr) return std::unexpected(unknown_entity(id));
  return *material;
}

std::expected<std::optional<kernel::MaterialId>, CmdError> resolve_optional_material(
    Ctx& ctx, const std::optional<std::string>& id) {
  // Two layers are kept apart: an empty optional is a success meaning "no material", while a given
  // id that fails to resolve is an error. Merging them would let a mistyped id clear the paint.
  if (!id) return std::optional<kernel::MaterialId>{};
  auto m = resolve_material(ctx, *id);
  if (!m) return std::unexpected(m.error());
  return std::optional<kernel::MaterialId>{*m};
}

CmdResult material_create(Ctx& ctx, const Json& params) {
  auto p = params::read_params<MaterialCreateParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // This check also bounds the loop below, which writes one slot of the four-element array for
  // each entry.
  if (p->color.size() != 3 && p->color.size() != 4)
    return params_error("color must be [r,g,b] or [r,g,b,a], each 0-255");
  // Alpha starts at 255, so a three-channel colour is opaque: [10,20,30] becomes 10, 20, 30, 255,
  // while a fourth entry overwrites the default.
  std::uint8_t rgba[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < p->color.size(); ++i) {
    auto c = channel(p->color[i]);
    if (!c) return params_error("color channels must be integers 0-255");
    rgba[i] = *c;
  }
  const kernel::MaterialId id = ctx.doc.insert_material_record(
      kernel::Material{std::move(p->name), std::nullopt, kernel::Rgba{rgba[0], rgba[1], rgba[2], rgba[3]}});
  auto pid = public_of_or_internal(ctx.doc, kernel::EntityRef{id});
  if (!pid) return std::unexpected(pid.error());
  return Json{{"material", *pid}};
}

CmdResult material_paint(Ctx& ctx, const Json& params) {
  auto p = params::read_params<PaintParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // The material is resolved before the targets are counted, so a request with an unknown material
  // and no target reports the material.
  auto material = resolve_optional_material(ctx, p->material);
  if (!material) return std::unexpected(material.error());
  // The two flags are equal when both targets are given and when neither is, so one comparison
  // refuses both cases.
  if (p->face.has_value() == p->id.has_value())
    return params_error("material.paint needs exactly one of \"face\" or \"id\"");
  if (p->face) {
    auto face = locate::resolve_face(ctx, *p->face);
    if (!face) return std::unexpected(face.error());
    if (auto r = kernel::paint_face(ctx.doc, face->first, face->second, *material); !r) return doc_refusal(r.error());
    return Json::object();
  }
  // With no face given, the check above guarantees that the id is present, which is what makes the
  // dereference valid.
  auto object = resolve_object(ctx, *p->id);
  if (!object) return std::unexpected(object.error());
  if (auto r = kernel::set_object_material(ctx.doc, *object, *material); !r) return doc_refusal(r.error());
  return Json::object();
}

CmdResult material_set_default(Ctx& ctx, const Json& params) {
  auto p = params::read_params<SetDefaultParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // The object is resolved before the material, the reverse of material_paint, so when both ids
  // are unknown the object's is reported.
  auto object = resolve_object(ctx, p->id);
  if (!object) return std::unexpected(object.error());
  auto material = resolve_optional_material(ctx, p->material);
  if (!material) return std::unexpected(material.error());
  if (auto r = kernel::set_object_material(ctx.doc, *object, *material); !r) return doc_refusal(r.error());
  return Json::object();
}

CmdResult material_set_opacity(Ctx& ctx, const Json& params) {
  auto p = params::read_params<SetOpacityParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // This must precede the cast to a byte below, which would otherwise wrap 300 to 44.
  if (p->alpha > 255) return params_error("alpha must be 0-255");
  auto material = resolve_material(ctx, p->material);
  if (!material) return std::unexpected(material.error());
  if (auto r = kernel::set_material_opacity(ctx.doc, *material, static_cast<std::uint8_t>(p->alpha)); !r)
    return doc_refusal(r.error());
  return Json::object();
}

}  // namespace style

void register_material(HandlerTable& table) {
  table.add("zuv.material.create", style::material_create);
  table.add("zuv.material.paint", style::material_paint);
  table.add("zuv.material.set_default", style::material_set_default);
  table.add("zuv.material.set_opacity", style::material_set_opacity);
}

}  // namespace zuv::api::commands
