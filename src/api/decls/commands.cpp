// The protocol-1 command declarations, assembled from the command families in one order.
#include "api/decls/commands.hpp"

#include "api/decls/families.hpp"

namespace zuv::api::decls {

Json commands() {
  Table table;
  declare_meta(table);
  declare_doc(table);
  declare_query(table);
  declare_sketch(table);
  declare_solid(table);
  declare_entity(table);
  declare_structure(table);
  declare_component(table);
  declare_material(table);
  declare_tag(table);
  declare_guide(table);
  declare_scenes(table);
  declare_attrs(table);
  declare_history(table);
  declare_view(table);
  declare_print(table);
  return table.take();
}

}  // namespace zuv::api::decls
