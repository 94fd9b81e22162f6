// Effects to materials: colours, alpha, sampler to surface to image to texture file.
#include "dae_import/material.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "dae_import/meta.hpp"
#include "dae_import/text.hpp"

namespace zuv::dae_import::material {
namespace {

using doc::Color;
using doc::ColorParam;
using doc::FloatParam;
using doc::NewParam;

// Turns each material with an id into a solid or textured one. build_material_table first maps
// effect and image ids to pointers into the document, which must stay unchanged while they are
// used. material_of then follows the material to its shader, settles alpha, and takes either a
// plain colour or the path through resolve_texture. Failed lookups end in grey rather than an
// error, and texture names that cannot be resolved collect in one list shared by all materials.
constexpr kernel::Rgba kGrey{200, 200, 200, 255};

kernel::Material solid(std::string name, kernel::Rgba colour) {
  kernel::Material m;
  m.name = std::move(name);
  m.color = colour;
  return m;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The parameter with sid `sid` among the profile's own, then its technique's.
const NewParam* find_param(const doc::Profile& p, std::string_view sid) {
  for (const auto* list : {&p.params, &p.technique_params}) {
    for (const NewParam& np : *list) {
      if (np.sid == sid) return &np;
    }
  }
  return nullptr;
}

// Splits on "/" only, so a path with backslashes comes back whole.
std::string_view last_segment(std::string_view p) {
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

kernel::Material material_of(const doc::Material& m,
                             const std::map<std::string, const doc::Profile*, std::less<>>& effects,
                             const std::map<std::string, const doc::Image*, std::less<>>& images,
                             const TextureFiles& files, std::vector<std::string>& missing) {
  std::string name;
  if (m.name) {
    if (auto decoded = meta::decode_meta(*m.name).name) name = std::move(*decoded);
  }
  // Covers both a missing name and one that decodes to nothing; the raw name text is not used as a
  // fallback.
  if (name.empty()) name = m.id.value_or("");

  const doc::Profile* profile = nullptr;
  if (const auto id = doc::local_ref(m.effect)) {
    if (const auto it = effects.find(*id); it != effects.end()) profile = it->second;
  }
  if (!profile || !profile->shader) return solid(std::move(name), kGrey);
  const doc::Shader& shader = *profile->shader;
  const std::uint8_t alpha = opacity_alpha(shader.diffuse, shader.transparent, shader.transparency);
  // The transparent parameter supplies the colour or texture only when there is no diffuse one.
  const std::optional<ColorParam>& source = shader.diffuse ? shader.diffuse : shader.transparent;
  if (source) {
    if (const auto* c = std::get_if<Color>(&*source)) {
      kernel::Rgba rgba = float4_to_rgba8(*c);
      // Replaces the colour's own alpha, which opacity_alpha has already taken into account where
      // it applies.
      rgba.a = alpha;
      return solid(std::move(name), rgba);
    }
    if (const auto* t = std::get_if<doc::TextureRef>(&*source)) {
      kernel::Material out = resolve_texture(t->sampler, *profile, images, files, name, missing);
      // Set on whatever came back, so the grey fallback for an unresolved texture carries the
      // shader's alpha too.
      out.color.a = alpha;
      return out;
    }
  }
  // Reached when there is no colour source or it is a parameter reference, which is not resolved.
  // Unlike the return for a missing shader, this grey keeps the computed alpha.
  return solid(std::move(name), {200, 200, 200, alpha});
}

}  // namespace

void maybe_missing(std::string_view text, std::vector<std::string>& missing) {
  if (std::find(missing.begin(), missing.end(), text) == missing.end()) missing.emplace_back(text);
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the "%". A "%" that starts no valid escape is copied as is and
    // the next character is examined afresh, so "%%41" becomes "%A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // UTF-8 is checked only once all bytes are joined, because one character can span several
  // escapes, as in "%C3%A9".
  return text::utf8_lossy(bytes);
}

kernel::Rgba float4_to_rgba8(const Color& c) {
  const auto byte = [](float f) -> std::uint8_t {
    const double v = double(f) * 255.0;
    // Must precede the cast: clamp lets not-a-number through, and converting it to an integer is
    // undefined.
    if (std::isnan(v)) return 0;
    // Truncates where opacity_alpha rounds: 0.5 gives 127.5 and so 127 here, but 128 there.
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return {byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3])};
}

std::uint8_t opacity_alpha(const std::optional<ColorParam>& diffuse, const std::optional<ColorParam>& transparent,
                           const std::optional<FloatParam>& transparency) {
  double a = 1.0;
  if (transparent) {
    double t = 1.0;
    if (transparency) {
      // A transparency given as a parameter reference leaves the factor at 1.
      if (const auto* v = std::get_if<float>(&*transparency)) t = double(*v);
    }
    t = std::clamp(t, 0.0, 1.0);  // NaN passes through and ends as 0 below
    // Transparency 0.25 with a colour alpha of 0.5 gives 0.125, then 31.875, which rounds to 32.
    // The colour's alpha is not clamped by itself, only the product below.
    if (const auto* c = std::get_if<Color>(&*transparent)) t *= double((*c)[3]);
    a = t;
  } else if (diffuse) {
    if (const auto* c = std::get_if<Color>(&*diffuse)) a = double((*c)[3]);
  }
  const double v = std::clamp(a, 0.0, 1.0) * 255.0;
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::min(std::round(v), 255.0));
}

kernel::Material resolve_texture(std::string_view sampler, const doc::Profile& profile,
                                 const std::map<std::string, const doc::Image*, std::less<>>& images,
                                 const TextureFiles& files, const std::string& name,
                                 std::vector<std::string>& missing) {
  const NewParam* sp = find_param(profile, sampler);
  const auto* s = sp ? std::get_if<doc::Sampler>(&sp->value) : nullptr;
  if (!s) {
    maybe_missing(sampler, missing);
    return solid(name, kGrey);
  }
  const std::string& r = s->source;
  // Assumes the sampler names an image directly; this is replaced only if the name turns out to be
  // a surface parameter with an init_from.
  std::string image_id = r;
  if (const NewParam* surf_param = find_param(profile, r)) {
    if (const auto* surface = std::get_if<doc::Surface>(&surf_param->value)) {
      if (!surface->init_from) {
        maybe_missing(r, missing);
        return solid(name, kGrey);
      }
      image_id = *surface->init_from;
    }
  }
  std::string path;
  if (const auto it = images.find(image_id); it != images.end()) {
    if (std::holds_alternative<doc::EmbeddedImage>(it->second->source)) {
      maybe_missing(image_id, missing);
      return solid(name, kGrey);
    }
    path = std::get<std::string>(it->second->source);
  } else {
    // An id that matches no image is itself tried as a file path.
    path = percent_decode(image_id);
  }
  const std::string decoded = percent_decode(path);
  const std::string_view last = last_segment(path);
  // Full paths are tried before bare file names, decoded before as written. For "tex/a%20b.png"
  // the keys are "tex/a b.png", "tex/a%20b.png", "a b.png" and "a%20b.png".
  for (const std::string& key : {decoded, path, percent_decode(last), std::string(last)}) {
    const auto hit = files.find(key);
    if (hit == files.end()) continue;
    kernel::Material m = solid(name, {255, 255, 255, 255});
    // Copies the file's bytes, so the material does not depend on the lifetime of files; two
    // materials using the same file each hold a copy.
    m.texture = kernel::Texture{
        std::make_shared<const std::vector<std::uint8_t>>(hit->second.bytes), hit->second.format, {1.0, 1.0}};
    return m;
  }
  maybe_missing(decoded, missing);
  return solid(name, kGrey);
}

MaterialTable build_material_table(const doc::Document& d, const TextureFiles& files) {
  std::map<std::string, const doc::Profile*, std::less<>> effects;
  for (const doc::Effect& e : d.effects) {
    // The last effect with a given id wins, but one without a profile does not displace an earlier
    // one.
    if (e.id && e.profile) effects[*e.id] = &*e.profile;
  }
  std::map<std::string, const doc::Image*, std::less<>> images;
  for (const doc::Image& im : d.images) {
    if (im.id) images[*im.id] = &im;
  }
  MaterialTable table;
  for (const doc::Material& m : d.materials) {
    if (!m.id) continue;
    // Taken before the push, so the size is the index the new material will get. With a repeated
    // id the earlier material stays in the list and only the index entry moves.
    table.index[*m.id] = static_cast<std::uint32_t>(table.materials.size());
    table.materials.push_back(material_of(m, effects, images, files, table.textures_missing));
  }
  return table;
}

}  // namespace zuv::dae_import::material
