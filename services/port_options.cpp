/*
 * Turns --port and --baud arguments, with the settings, into CPortOptions. A port goes through
 * ResolveSlot, which first replaces SLOTn by its setting's value. It then takes usb:ID_PATH or a
 * path as written, and reads anything else as a COM number that ResolveNumber maps to a device.
 * CheckPortList expands N-M ranges first, then refuses ports that lead to one device or go by one
 * name. ResolvePortList turns the first problem into the error and sets each port's speed.
 * DefaultStationPorts instead lists the numbers a station may offer with no argument at all.
 */
#include "services/port_options.h"

#include "services/device_paths.h"
#include "services/setting_checks.h"

#include <cstdlib>
#include <filesystem>
#include <set>

namespace kestrel {

namespace fs = std::filesystem;

// COM1 and COM2 are the machine's own serial ports, never a handset.
constexpr int kFirstHandsetPort = 3;

// At most nine digits, so the value fits in a 32-bit long before strtol. No sign, space or empty
// text passes, and leading zeros do: "007" gives 7.
std::optional<long> ParseDecimal(const std::string& text)
{
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return std::strtol(text.c_str(), nullptr, 10);
}

std::optional<int> ParseSlotName(const std::string& text)
{
    // Something must follow SLOT. The prefix matches only all upper or all lower case, so "Slot3"
    // is no slot.
    if (text.size() <= 4 || (text.rfind("SLOT", 0) != 0 && text.rfind("slot", 0) != 0)) return std::nullopt;
    const auto n = ParseDecimal(text.substr(4));
    if (!n || *n < kMinPortNumber || *n > kMaxPortNumber) return std::nullopt;
    return static_cast<int>(*n);
}

std::string SlotSettingName(int n) { return "SLOT" + std::to_string(n); }

std::string SlotLabelSettingName(int n) { return SlotSettingName(n) + "_LABEL"; }

// COM or com is stripped only when text follows it, so "COM" alone is refused; "COM3" and "3" both
// give 3.
std::optional<int> ParsePortNumber(const std::string& text)
{
    std::string digits = text;
    if (digits.size() > 3 && (digits.rfind("COM", 0) == 0 || digits.rfind("com", 0) == 0)) digits = digits.substr(3);
    const auto n = ParseDecimal(digits);
    if (!n || *n < kMinPortNumber || *n > kMaxPortNumber) return std::nullopt;
    return static_cast<int>(*n);
}

// Any index other than 1, including a negative or an unknown one, gives 57600.
uint32_t BaudRateForIndex(long index) { return index == 1 ? 115200 : 57600; }

namespace {

// What a port opens, with every link resolved when it leads somewhere now, so that two links
// to one device (or a link and its target) are one port; usb:ID_PATH as it is written.
std::string DeviceOfPort(const CPortOptions& options)
{
    // A usb: slot is compared as written; its node is found only when the port opens.
    if (options.strDevicePath.rfind(kUsbSlotPrefix, 0) == 0) return options.strDevicePath;
    const std::string strCanonical = CanonicalPath(options.strDevicePath);
    // When CanonicalPath gives nothing, the normalized text is compared instead, so "/dev/./ttyS3"
    // and "/dev/ttyS3" still count as one device.
    return strCanonical.empty() ? fs::path(options.strDevicePath).lexically_normal().string() : strCanonical;
}

// "COM3", the label, or the slot: the name the port goes by in every event.
std::string NameOfPort(const CPortOptions& options)
{
    // A label wins. Otherwise the name is COMn, or the path as written for a port with no number.
    if (!options.strLabel.empty()) return options.strLabel;
    return options.nPort > 0 ? PortName(options.nPort) : options.strDevicePath;
}

constexpr const char* kNotAPortReason = "not a number from 1 to 255, COMn, a device path, usb:ID_PATH or SLOTn";

// The device of COM number text; else why there is none ("" when text is no number at all).
bool ResolveNumber(const std::string& text, const SettingLookup& settings, CPortOptions& options, std::string& reason)
{
    const auto port = ParsePortNumber(text);
    if (!port) return false;
    // nPort is set even when no device is mapped, so the caller's options show which number
    // failed.
    options.nPort = *port;
    options.strDevicePath = DevicePathForPort(*port, settings);
    if (!options.strDevicePath.empty()) return true;
    const std::string name = PortName(*port);
    // Reason is set only here. For text that is no number it stays empty, which tells callers to
    // use their own wording.
    reason = "no device is mapped to " + name + " (the fixed map ends at COM20; the setting " + name +
             " or the variable KESTREL_" + name + " maps one)";
    return false;
}

// The slot a port as written names, in options; else why it names none.
bool ResolveSlot(const std::string& portArg, const SettingLookup& settings, CPortOptions& options, std::string& reason)
{
    // With no lookup, every setting reads as empty.
    const auto setting = [&](const std::string& name) { return settings ? settings(name) : std::string(); };
    std::string slotArg = portArg;
    // SLOTn is replaced by its setting's value and its label is taken before the value is read
    // like a command-line port. A value that is empty, or is itself SLOTm, is refused, so one slot
    // never leads to another.
    if (const auto slot = ParseSlotName(portArg)) {
        slotArg = setting(SlotSettingName(*slot));
        options.strLabel = setting(SlotLabelSettingName(*slot));
        if (slotArg.empty() || ParseSlotName(slotArg)) {
            reason = "the setting " + portArg + " names no port (a COM number, a device path or usb:ID_PATH)";
            return false;
        }
    }
    if (slotArg.rfind(kUsbSlotPrefix, 0) == 0) {
        // "usb:" with nothing after it names no USB port.
        if (slotArg.size() == kUsbSlotPrefix.size()) {
            reason = "usb: is followed by udev's ID_PATH of the USB port (see kestrel-cli ports)";
            return false;
        }
        options.nPort = 0;
        options.strDevicePath = slotArg;
        return true;
    }
    // slotArg is not empty here: every caller refuses an empty port first, and an empty slot
    // setting was refused above.
    if (slotArg[0] == '/') {
        options.nPort = 0;
        options.strDevicePath = slotArg;
        return true;
    }
    // A bare number or COMn. An empty reason after a failure means the text was no number at all.
    if (ResolveNumber(slotArg, settings, options, reason)) return true;
    if (reason.empty()) reason = kNotAPortReason;
    return false;
}

bool ResolveBaud(const std::string& baudArg, const SettingLookup& settings, uint32_t& dwBaudRate, std::string& error)
{
    if (baudArg.empty()) {
        // A setting that cannot be used is named by the front end, once.
        dwBaudRate = BaudRateForIndex(CheckBaudSetting(settings).value);
        return true;
    }
    // Only these exact texts pass, so "0115200" or " 57600" is refused.
    if (baudArg == "57600" || baudArg == "115200") {
        dwBaudRate = static_cast<uint32_t>(std::atol(baudArg.c_str()));
        return true;
    }
    error = "--baud takes 57600 or 115200.";
    return false;
}

}  // namespace

bool ResolvePortOptions(const std::string& portArg, const std::string& baudArg, const SettingLookup& settings,
                        CPortOptions& options, std::string& error)
{
    std::string reason;
    if (portArg.empty()) {
        // With no --port, the PORT setting is used, or COM1 when it is unset.
        const std::string text = settings ? settings("PORT") : std::string();
        if (!ResolveNumber(text.empty() ? "1" : text, settings, options, reason)) {
            // E.g. PORT=abc gives the first message. PORT=30 with no mapping gives the second,
            // with the reason from ResolveNumber.
            error = reason.empty() ? "The PORT setting \"" + text + "\" is not a port number from 1 to 255."
                                   : "The PORT setting " + text + ": " + reason + ".";
            return false;
        }
    } else if (!ResolveSlot(portArg, settings, options, reason)) {
        error = "--port " + portArg + ": " + reason + ".";
        return false;
    }
    // The speed is resolved only once the port is.
    return ResolveBaud(baudArg, settings, options.dwBaudRate, error);
}

std::vector<SPortProblem> CheckPortList(const std::vector<std::string>& portArgs, const SettingLookup& settings,
                                        std::vector<CPortOptions>& ports)
{
    std::vector<SPortProblem> problems;
    std::vector<std::string> expanded;
    for (const std::string& arg : portArgs) {
        const std::size_t dash = arg.find('-');
        // Paths, usb: slots and anything without '-' pass through whole; e.g. a
        // /dev/serial/by-path/... link has dashes but is no range.
        if (arg.empty() || arg[0] == '/' || arg.rfind(kUsbSlotPrefix, 0) == 0 || dash == std::string::npos) {
            expanded.push_back(arg);
            continue;
        }
        // Each end may be n or COMn: "COM3-5" expands to "3", "4" and "5". A SLOT or a reversed
        // pair such as "10-3" is refused.
        const auto first = ParsePortNumber(arg.substr(0, dash));
        const auto last = ParsePortNumber(arg.substr(dash + 1));
        if (!first || !last || *first > *last) {
            problems.push_back({arg, "a range is two port numbers, the smaller first (3-10)", {}, {}, {}});
            continue;
        }
        for (int n = *first; n <= *last; ++n) expanded.push_back(std::to_string(n));
    }
    ports.clear();
    std::vector<std::string> taken;    // as written, beside ports
    std::vector<std::string> devices;  // as DeviceOfPort gives them, beside ports
    for (const std::string& arg : expanded) {
        CPortOptions options;
        std::string reason;
        // An empty argument is refused here, before ResolveSlot looks at its first character.
        if (arg.empty()) reason = kNotAPortReason;
        if (!reason.empty() || !ResolveSlot(arg, settings, options, reason)) {
            problems.push_back({arg, reason, {}, {}, {}});
            continue;
        }
        // Every port has a device by now, and one number always maps to the same device.
        const std::string device = DeviceOfPort(options);
        std::size_t j = 0;
        while (j < ports.size() && devices[j] != device) ++j;
        if (j < ports.size()) {
            problems.push_back({arg, {}, taken[j], device, {}});
            continue;
        }
        // The events and the journal tell the ports apart by their names.
        j = 0;
        while (j < ports.size() && NameOfPort(ports[j]) != NameOfPort(options)) ++j;
        if (j < ports.size()) {
            problems.push_back({arg, {}, taken[j], {}, NameOfPort(options)});
            continue;
        }
        // ports, taken and devices grow together, so one index j finds a port, its text and its
        // device.
        ports.push_back(options);
        taken.push_back(arg);
        devices.push_back(device);
    }
    return problems;
}

// A clash of names is checked first, then a second port for one device, and otherwise the reason.
// E.g. with "--port ": "--port COM3 is given twice: it is <device>, as --port 3 is."
std::string ProblemText(const SPortProblem& problem, std::string_view strPrefix)
{
    const std::string strPort = std::string(strPrefix) + problem.strPort;
    const std::string strSameAs = std::string(strPrefix) + problem.strSameAs;
    if (!problem.strSameName.empty())
        return strPort + " is named " + problem.strSameName + ", as " + strSameAs + " is: give each slot a label of its own.";
    if (!problem.strSameAs.empty()) return strPort + " is given twice: it is " + problem.strDevice + ", as " + strSameAs + " is.";
    return strPort + ": " + problem.strReason + ".";
}

bool ResolvePortList(const std::vector<std::string>& portArgs, const std::string& baudArg, const SettingLookup& settings,
                     std::vector<CPortOptions>& ports, std::string& error)
{
    for (const std::string& arg : portArgs) {
        // An unset variable in a script: not the default port, which may be another handset.
        if (arg.find_first_not_of(" \t\r\n") == std::string::npos) {
            error = "--port is empty: give a COM number, COMn, a device path or a range N-M.";
            return false;
        }
    }
    if (portArgs.empty()) {
        ports.assign(1, CPortOptions{});
        // No --port: a single port from the PORT setting, through the same path as one argument.
        return ResolvePortOptions("", baudArg, settings, ports.front(), error);
    }
    if (const std::vector<SPortProblem> problems = CheckPortList(portArgs, settings, ports); !problems.empty()) {
        error = ProblemText(problems.front(), "--port ");
        return false;
    }
    // Every port gets the same speed from the one baudArg; the first failure stops with its error.
    for (CPortOptions& port : ports)
        if (!ResolveBaud(baudArg, settings, port.dwBaudRate, error)) return false;
    return true;
}

std::vector<int> DefaultStationPorts(const SettingLookup& settings,
                                     const std::function<bool(const std::string& device)>& deviceExists)
{
    // A set keeps the numbers sorted and each one once, so the PORT setting's number is not listed
    // twice.
    std::set<int> ports;
    // PORT may name any number in range, COM1 or COM2 included.
    if (const auto port = ParsePortNumber(settings ? settings("PORT") : std::string())) ports.insert(*port);
    for (int port = kMinPortNumber; port <= kMaxPortNumber; ++port) {
        // An unmapped port's device is the fixed scheme's: no need to read the settings again.
        if (IsPortMapped(port, settings) || (port >= kFirstHandsetPort && deviceExists(DevicePathForPort(port, nullptr))))
            ports.insert(port);
    }
    return {ports.begin(), ports.end()};
}

}  // namespace kestrel
