// The reference host, whole: loading a library, the module's texts, pin
// descriptions, values and table, the host's rules and a hosted object. Each
// part has a header of its own; this one includes them all.
#pragma once

#include "boundary_rules.h"
#include "hosted_module.h"
#include "midi_input.h"
#include "module_info.h"
#include "module_library.h"
#include "pin_description.h"
#include "pin_table.h"
#include "pin_value.h"
#include "realtime_module.h"
#include "text_fields.h"
#include "trace_text.h"
