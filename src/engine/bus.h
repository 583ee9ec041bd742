// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owners of sd-bus's objects, for the modules that talk over D-Bus.

#include <memory>
#include <systemd/sd-bus.h>

namespace vc::bus {

struct Unref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using BusPtr = std::unique_ptr<sd_bus, Unref>;
using MessagePtr = std::unique_ptr<sd_bus_message, Unref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, Unref>;

struct BusError {
    // Zeroed as SD_BUS_ERROR_NULL would, without its C compound literal.
    sd_bus_error error{};
    ~BusError() { sd_bus_error_free(&error); }
    bool is(const char* name) const { return sd_bus_error_has_name(&error, name); }
};

} // namespace vc::bus
