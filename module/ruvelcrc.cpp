// The Python binding: one method, crc32(data, tag), over the checksum core.
//
// Its form is fixed, not dated: METH_VARARGS with PyArg_ParseTuple("s#i"),
// Py_BuildValue("i") and single-phase PyModule_Create2 are what the host
// application's callers and the shipped file rely on. Argument Clinic,
// METH_FASTCALL, PyLong_FromLong or multi-phase init would change the file's
// three imports, what a subinterpreter may do with it, or the exact
// exceptions callers see. These tests hold the form:
//   tests/python/test_shared_object.py  exports, imports, no needed library;
//   tests/python/test_arguments.py      each call's result or exact exception;
//   tests/python/test_module.py         names, doc texts, subinterpreters;
//   tests/loader/stand_in_interpreter.cpp  the API version announced.
#include <Python.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "checksum/crc32.hpp"

#ifdef Py_LIMITED_API  // the API version to announce, as PyInit_ruvelcrc says below
#define MODULE_API_VERSION PYTHON_ABI_VERSION  // NOLINT(cppcoreguidelines-macro-usage)
#else
#define MODULE_API_VERSION PYTHON_API_VERSION  // NOLINT(cppcoreguidelines-macro-usage)
#endif

namespace {

PyObject* method_crc32(PyObject* /*module*/, PyObject* args) {
  const char* data = nullptr;
  Py_ssize_t count = 0;
  int tag = 0;
  if (PyArg_ParseTuple(args, "s#i", &data, &count, &tag) == 0) {
    return nullptr;
  }
  // The checksum reads the bytes as unsigned; char and unsigned char may alias.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);  // NOLINT(*-reinterpret-cast)
  const std::uint32_t reg = ruvelcrc::tagged_crc32(tag, bytes, count);
  // Python sees the register's signed 32-bit reading.
  return Py_BuildValue("i", std::bit_cast<std::int32_t>(reg));
}

constinit std::array<PyMethodDef, 2> module_methods = {{
    {.ml_name = "crc32",
     .ml_meth = method_crc32,
     .ml_flags = METH_VARARGS,
     .ml_doc = "Calculate Ruvel's CRC32 for a data string."},
    {.ml_name = nullptr, .ml_meth = nullptr, .ml_flags = 0, .ml_doc = nullptr},
}};

constinit PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "ruvelcrc",
    .m_doc = "Module for pondrevel",
    .m_size = -1,
    .m_methods = module_methods.data(),
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
#ifndef Py_GIL_DISABLED
PyMODINIT_FUNC PyInit_ruvelcrc() { return PyModule_Create2(&module_def, MODULE_API_VERSION); }
#else
// A free-threaded interpreter keeps the global lock off only for a module
// that declares it safe, and this one needs no lock: the core keeps no state
// and reads only its constant table and the borrowed bytes, bytes objects are
// immutable, and the interpreter makes a str's UTF-8 form under a lock of its
// own (a critical section on that str).
PyMODINIT_FUNC PyInit_ruvelcrc() {
  PyObject* module = PyModule_Create2(&module_def, MODULE_API_VERSION);
  if (module != nullptr && PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
#endif

// The API version is the one PyModule_Create would pass: a per-release file
// announces its release's (1013), a stable-ABI file the stable ABI's (3),
// which later releases accept whatever their own API version. (A macro, the
// checks below the function and the free-threaded form after the default
// one, with no line added above it, leave a per-release file's debug
// information, and so its build-id and bytes, as they were.)
#ifdef Py_LIMITED_API
static_assert(MODULE_API_VERSION == 3);
#else
static_assert(MODULE_API_VERSION == 1013);
#endif
static_assert(std::numeric_limits<ruvelcrc::byte_count>::min() == PY_SSIZE_T_MIN &&
                  std::numeric_limits<ruvelcrc::byte_count>::max() == PY_SSIZE_T_MAX,
              "the core's byte count must carry any Py_ssize_t unchanged");
static_assert(sizeof(int) == sizeof(std::int32_t), "\"i\" must parse and build a 32-bit int");
