// A benchmark-only module with crc32's exact interface (METH_VARARGS, "s#i",
// Py_BuildValue "i") that computes no checksum: the cost of the call itself.
#include <Python.h>

#include <array>
#include <cstdint>

namespace {

PyObject* method_crc32(PyObject* /*module*/, PyObject* args) {
  const char* data = nullptr;
  Py_ssize_t count = 0;
  int tag = 0;
  if (PyArg_ParseTuple(args, "s#i", &data, &count, &tag) == 0) {
    return nullptr;
  }
  // As large as a checksum, so that the result is never a cached small int.
  const auto mixed = static_cast<std::uint32_t>(count) ^ static_cast<std::uint32_t>(tag);
  return Py_BuildValue("i", static_cast<int>(0x40000000U | (mixed & 0x3FFFFFFFU)));
}

constinit std::array<PyMethodDef, 2> module_methods = {{
    {.ml_name = "crc32", .ml_meth = method_crc32, .ml_flags = METH_VARARGS, .ml_doc = nullptr},
    {.ml_name = nullptr, .ml_meth = nullptr, .ml_flags = 0, .ml_doc = nullptr},
}};

constinit PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "interface_floor",
    .m_doc = nullptr,
    .m_size = -1,
    .m_methods = module_methods.data(),
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_interface_floor() {
  return PyModule_Create2(&module_def, PYTHON_API_VERSION);
}
