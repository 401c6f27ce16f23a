/*
 * Builds PortRecords from Qt's list of serial ports and picks out the arm's board. A port is
 * recognised first by its USB vendor and product numbers and then by words in its description or
 * manufacturer. The chosen port is the first recognised one after the records are sorted by device
 * name.
 */
#include "ports.h"

#include <QSerialPortInfo>
#include <algorithm>
#include <array>
#include <utility>

namespace manipulator_desk {

namespace {

// USB (vendor, product) pairs of the boards and their USB-serial chips; no product means any.
const std::array<std::pair<quint16, std::optional<quint16>>, 6> ARDUINO_USB_IDS = {{
    {0x0403, std::nullopt},
    {0x2A03, std::nullopt},
    {0x2341, std::nullopt},
    {0x1B4F, std::nullopt},
    {0x1A86, std::nullopt},
    {0x10C4, quint16{0xEA60}},
}};

// Lower-case fragments of the description or manufacturer that mark a board's port.
const std::array<const char16_t*, 8> ARDUINO_HINTS = {
    u"ch340", u"ch341", u"ft232", u"ftdi", u"cp210", u"arduino", u"usb-serial", u"usb serial",
};

// Empty description or manufacturer text becomes an absent value, as PortRecord requires.
std::optional<QString> non_empty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

QList<PortRecord> list_serial_ports() {
    QList<PortRecord> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        PortRecord port;
        port.device = info.systemLocation();
        // When the system reports no number, the field stays absent. Such a port can only be
        // recognised by its text.
        if (info.hasVendorIdentifier()) port.vendor = info.vendorIdentifier();
        if (info.hasProductIdentifier()) port.product = info.productIdentifier();
        port.description = non_empty(info.description());
        port.manufacturer = non_empty(info.manufacturer());
        ports.append(port);
    }
    return ports;
}

bool is_arduino_port(const PortRecord& port) {
    if (port.vendor) {
        for (const auto& [vendor, product] : ARDUINO_USB_IDS) {
            // An entry with no product matches its vendor with any product, even an absent one. An
            // entry that names a product matches only when the port reports that same product,
            // because an absent port product never equals it.
            if (vendor == *port.vendor && (!product || product == port.product)) return true;
        }
    }
    // Absent texts count as empty. The two texts are joined with one space and lowered before the
    // hints are searched. So a hint can also match across the join, as "usb serial" would for a
    // description ending "USB" and a manufacturer starting "Serial".
    const QString text =
        (port.description.value_or(QString()) + QLatin1Char(' ') + port.manufacturer.value_or(QString()))
            .toLower();
    return std::any_of(ARDUINO_HINTS.begin(), ARDUINO_HINTS.end(),
                       [&](const char16_t* hint) { return text.contains(QString::fromUtf16(hint)); });
}

std::optional<QString> pick_arduino_port(const QList<PortRecord>& ports) {
    QList<PortRecord> sorted = ports;
    // QString orders by UTF-16 code units: "COM10" before "COM3".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PortRecord& a, const PortRecord& b) { return a.device < b.device; });
    for (const PortRecord& port : sorted) {
        if (is_arduino_port(port)) return port.device;
    }
    return std::nullopt;
}

}  // namespace manipulator_desk
