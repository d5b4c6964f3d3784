// tarvek info: everything a session tells about one instrument, its carrier and its names.
#include <cstring>
#include <iostream>
#include <memory>

#include <tarvek/Tarvek.h>

#include "tools/cli/commands.h"
#include "tools/cli/devices.h"
#include "tools/cli/output.h"
#include "tools/cli/session.h"
#include "tools/common/status_names.h"

namespace tarvek::cli {

namespace {

// How readAttribute turns the raw bytes into a JSON number or text.
enum class Width { Int32, Uint32, Uint16, Text };

struct AttributeKind {
    int32_t id;
    const char* name;
    bool writable;
    Width width;
};

// Read in this order; runInfo takes the resource name from entry 1 and the model from entry 6, so
// moving those rows changes what it reads.
constexpr AttributeKind kAttributes[] = {
    {ZT_ATTR_USER_DATA, "ZT_ATTR_USER_DATA", true, Width::Int32},
    {ZT_ATTR_RESOURCE_NAME, "ZT_ATTR_RESOURCE_NAME", false, Width::Text},
    {ZT_ATTR_TIMEOUT, "ZT_ATTR_TIMEOUT", true, Width::Uint32},
    {ZT_ATTR_VENDOR_ID, "ZT_ATTR_VENDOR_ID", false, Width::Int32},
    {ZT_ATTR_PRODUCT_ID, "ZT_ATTR_PRODUCT_ID", false, Width::Int32},
    {ZT_ATTR_LIB_REVISION, "ZT_ATTR_LIB_REVISION", false, Width::Text},
    {ZT_ATTR_MODEL_NAME, "ZT_ATTR_MODEL_NAME", false, Width::Text},
    {ZT_ATTR_WAIT_FOR_COMPLETION, "ZT_ATTR_WAIT_FOR_COMPLETION", true, Width::Uint16},
    {ZT_ATTR_COMPLETION_EVENT_ID, "ZT_ATTR_COMPLETION_EVENT_ID", true, Width::Uint16},
    {ZT_ATTR_BULK_IN_ENDPOINT, "ZT_ATTR_BULK_IN_ENDPOINT", true, Width::Uint16},
    {ZT_ATTR_SNOOZE_TIMER, "ZT_ATTR_SNOOZE_TIMER", false, Width::Int32},
    {ZT_ATTR_EVENT_HANDLING, "ZT_ATTR_EVENT_HANDLING", true, Width::Uint16},
    {ZT_ATTR_CHECK_ACKNOWLEDGE, "ZT_ATTR_CHECK_ACKNOWLEDGE", true, Width::Uint16},
    {ZT_ATTR_READ_MODE, "ZT_ATTR_READ_MODE", true, Width::Uint16},
    {ZT_ATTR_SKIP_COMPLETION_WAIT, "ZT_ATTR_SKIP_COMPLETION_WAIT", true, Width::Uint16},
};

struct AttributeValue {
    // Points at its row of kAttributes for the id, name and access shown.
    const AttributeKind* kind;
    ZtStatus status = ZT_SUCCESS;
    nlohmann::json value;  // a number or a text; null when the read failed
};

AttributeValue readAttribute(const Session& session, const AttributeKind& kind) {
    // The library writes 2, 4 or the text's bytes; the rest of the buffer stays zero.
    alignas(4) unsigned char buffer[257] = {};
    AttributeValue result{&kind, ZT_SUCCESS, nullptr};
    // A failed read returns at once with value null, which shown and the JSON output treat as the
    // error case.
    result.status = ZtGetAttribute(session.handle(), kind.id, buffer);
    if (result.status != ZT_SUCCESS) {
        return result;
    }
    switch (kind.width) {
        case Width::Text:
            // The text ends at the first zero byte, which the zeroed buffer supplies after what
            // the library wrote.
            result.value = std::string(reinterpret_cast<char*>(buffer));
            break;
        case Width::Uint16:
            // Little-endian from the first two bytes: bytes 0x34, 0x12 give 0x1234, that is 4660.
            result.value = uint32_t{buffer[0]} | (uint32_t{buffer[1]} << 8);
            break;
        case Width::Uint32: {
            uint32_t number = 0;
            // memcpy reads the four bytes in the host's byte order.
            std::memcpy(&number, buffer, sizeof number);
            result.value = number;
            break;
        }
        case Width::Int32: {
            int32_t number = 0;
            std::memcpy(&number, buffer, sizeof number);
            result.value = number;
            break;
        }
    }
    return result;
}

// A failed read shows its status name in parentheses, a text in quotes, the vendor, product and
// completion event ids in hex4 and any other number in decimal.
std::string shown(const AttributeValue& attribute) {
    if (attribute.value.is_null()) {
        return "(" + std::string(tools::statusName(attribute.status)) + ")";
    }
    if (attribute.value.is_string()) {
        return "\"" + attribute.value.get<std::string>() + "\"";
    }
    const auto id = attribute.kind->id;
    // int64_t holds both the unsigned and the signed 32-bit values read above.
    const auto number = attribute.value.get<int64_t>();
    if (id == ZT_ATTR_VENDOR_ID || id == ZT_ATTR_PRODUCT_ID || id == ZT_ATTR_COMPLETION_EVENT_ID) {
        return hex4(static_cast<uint32_t>(number));
    }
    return std::to_string(number);
}

struct InfoOptions {
    SessionOptions session;
    bool json = false;
};

int runInfo(const InfoOptions& options) {
    auto session = openSession(options.session);
    if (!session) {
        return kExitFailure;
    }
    std::vector<AttributeValue> attributes;
    for (const auto& kind : kAttributes) {
        attributes.push_back(readAttribute(*session, kind));
    }
    // A failed read leaves the value null, and an empty string is parsed instead.
    const auto resource =
        attributes[1].value.is_string() ? attributes[1].value.get<std::string>() : std::string();
    const auto id = tools::parseResourceString(resource);
    if (!id) {
        return fail("the session's resource name \"" + resource + "\" does not read");
    }
    const auto devices = listDevices(false);
    // index -1 marks an instrument the device list does not hold; a listed one with the same id
    // replaces it, the last match winning.
    Device device;
    device.id = *id;
    device.index = -1;
    for (const auto& listed : devices) {
        if (listed.id == *id) {
            device = listed;
        }
    }
    // The model comes from the session's attribute even for a listed device, and is left unset
    // when that read failed.
    device.model = attributes[6].value.is_string()
                       ? std::optional<std::string>(attributes[6].value.get<std::string>())
                       : std::nullopt;
    const auto carrier = carrierOf(device, devices);
    Stores stores;
    const auto names = stores.allNames();
    const auto pointing = namesPointingAt(names, *id);
    // The vendor and product from the session's resource name, with the device's carrier number.
    const std::string box =
        tools::formatResourceString(id->vendorId, id->productId, device.carrier);

    if (options.json) {
        auto info = deviceJson(device);
        info["session_resource"] = resource;
        info["box_resource"] = box;
        info["carrier_resource"] =
            carrier ? nlohmann::json(carrier->resource()) : nlohmann::json(nullptr);
        info["names"] = namesJson(pointing);
        auto list = nlohmann::json::array();
        for (const auto& attribute : attributes) {
            nlohmann::json entry = {{"id", attribute.kind->id},
                                    {"name", attribute.kind->name},
                                    {"writable", attribute.kind->writable},
                                    {"value", attribute.value}};
            // A failed read keeps value null and adds its status name under error.
            if (attribute.status != ZT_SUCCESS) {
                entry["error"] = tools::statusName(attribute.status);
            }
            list.push_back(std::move(entry));
        }
        info["attributes"] = std::move(list);
        printJson(info);
        return kExitOk;
    }
    // index -1 and carrier 0 show as "-"; the carrier's resource follows its number only when
    // carrierOf found it.
    std::vector<std::vector<std::string>> rows = {
        {"resource", device.resource()},
        {"session resource", resource},
        {"model", device.model.value_or("?")},
        {"serial", std::to_string(id->serialNumber)},
        {"index", device.index < 0 ? "-" : std::to_string(device.index)},
        {"carrier", device.carrier == 0 ? "-"
                                        : std::to_string(device.carrier) +
                                              (carrier ? " (" + carrier->resource() + ")" : "")},
        {"box resource", box},
        {"names", pointing.empty() ? "-" : nameList(pointing)},
    };
    printTable(std::cout, {"FIELD", "VALUE"}, rows);
    std::cout << '\n';
    std::vector<std::vector<std::string>> attributeRows;
    for (const auto& attribute : attributes) {
        attributeRows.push_back({std::to_string(attribute.kind->id), attribute.kind->name,
                                 attribute.kind->writable ? "rw" : "ro", shown(attribute)});
    }
    printTable(std::cout, {"ID", "ATTRIBUTE", "ACCESS", "VALUE"}, attributeRows);
    return kExitOk;
}

}  // namespace

void addInfoCommand(CLI::App& app, CommandRunner& runner) {
    // Shared by the parser and the run lambda, so the options live until the command runs.
    auto options = std::make_shared<InfoOptions>();
    auto* command = app.add_subcommand(
        "info", "Show every attribute of a session on an instrument, its carrier and its names");
    addSessionOptions(*command, options->session);
    command->add_flag("--json", options->json,
                      "Print a JSON object (its shape: in cli.md, see tarvek --help)");
    command->callback([&runner, options] { runner.run = [options] { return runInfo(*options); }; });
}

}  // namespace tarvek::cli
