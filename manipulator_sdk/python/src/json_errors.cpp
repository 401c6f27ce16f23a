#include "json_errors.h"

namespace manipulator_sdk::python {

py::object json_decode_error_type() { return py::module_::import("json").attr("JSONDecodeError"); }

py::object json_decode_error(const JsonParseError& error, py::object doc) {
    // Built without its constructor, which would recompute line and column from `doc`: the
    // library's own position holds also when the text is not at hand.
    py::object kind = json_decode_error_type();
    py::object instance = kind.attr("__new__")(kind, error.what());
    instance.attr("msg") = error.reason();
    instance.attr("doc") = std::move(doc);
    instance.attr("pos") = error.offset();
    instance.attr("lineno") = error.line();
    instance.attr("colno") = error.column();
    return instance;
}

}  // namespace manipulator_sdk::python
