// The built-in handler table: the one place that gathers every command family's handlers.
#include "api/commands/attrs.hpp"
#include "api/commands/boolean.hpp"
#include "api/commands/component.hpp"
#include "api/commands/doc.hpp"
#include "api/commands/entity.hpp"
#include "api/commands/follow_me.hpp"
#include "api/commands/guide.hpp"
#include "api/commands/history.hpp"
#include "api/commands/material.hpp"
#include "api/commands/print.hpp"
#include "api/commands/query.hpp"
#include "api/commands/scenes.hpp"
#include "api/commands/sketch.hpp"
#include "api/commands/solid.hpp"
#include "api/commands/structure.hpp"
#include "api/commands/tag.hpp"
#include "api/commands/view.hpp"
#include "api/handlers.hpp"

namespace zuv::api::commands {

// Fills one handler table from the command families and looks handlers up in it by method name.
// The first call to handler_table runs register_all; later calls, and handler, read the same const
// table. A new family needs its register call here, or its methods are not in the table.
void register_all(HandlerTable& table) {
  register_attrs(table);
  register_doc(table);
  register_history(table);
  register_view(table);
  register_print(table);
  register_sketch(table);
  register_solid(table);
  register_boolean(table);
  register_follow_me(table);
  register_query(table);
  register_entity(table);
  register_structure(table);
  register_material(table);
  register_tag(table);
  register_guide(table);
  register_component(table);
  register_scenes(table);
}

const HandlerTable& handler_table() {
  // The lambda fills a local table and returns it, so the static can be const. The language runs
  // this initialiser once, even with concurrent first calls.
  static const HandlerTable table = [] {
    HandlerTable t;
    register_all(t);
    return t;
  }();
  return table;
}

const Handler* handler(std::string_view method) { return handler_table().find(method); }

}  // namespace zuv::api::commands
