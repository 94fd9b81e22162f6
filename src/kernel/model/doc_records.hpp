// Every record type of the document's stores, for code that handles them all: objects, groups,
// components and instances, materials, guides, annotations, the saved view state and the open
// session frames. Code that needs one kind includes that kind's header.
#pragma once

#include "kernel/model/annotation.hpp"
#include "kernel/model/component_records.hpp"
#include "kernel/model/group_record.hpp"
#include "kernel/model/guide.hpp"
#include "kernel/model/material.hpp"
#include "kernel/model/object_record.hpp"
#include "kernel/model/scene.hpp"
#include "kernel/model/session_frame.hpp"
