#pragma once
// Serial ports as the desk lists them, and the recognition of the arm's board among them.

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace manipulator_desk {

// One serial port as the system lists it.
struct PortRecord {
    // The name that the controller opens (the port's system location).
    QString device;
    // USB vendor and product numbers; absent when the port is no USB device.
    std::optional<quint16> vendor;
    std::optional<quint16> product;
    // Description and manufacturer texts; absent when the system gives none.
    std::optional<QString> description;
    std::optional<QString> manufacturer;
};

// Lists the machine's serial ports; the window takes one so that tests can list their own.
using PortLister = std::function<QList<PortRecord>()>;

// The machine's serial ports, in the order in which the system lists them.
QList<PortRecord> list_serial_ports();

// Whether the port looks like the arm's board (USB identity first, then text hints).
bool is_arduino_port(const PortRecord& port);

// The device name of the board's port, the lowest name in character-code order among the
// recognised ones; no value when none is recognised.
std::optional<QString> pick_arduino_port(const QList<PortRecord>& ports);

}  // namespace manipulator_desk
