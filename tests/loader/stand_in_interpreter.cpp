// Loads a built module the way the interpreter's import does (dlopen, then its
// PyInit_ruvelcrc), in a process whose own three interpreter functions stand
// in for CPython's, and checks what the module hands to PyModule_Create2: its
// own module definition and the API version of its flavour. No interpreter
// can show the version, since CPython accepts both quietly. Built for a
// free-threaded CPython, it also checks that the module declares, on the
// module it got, that it runs without the global lock.
// Usage: stand_in_interpreter MODULE_FILE EXPECTED_API_VERSION
#include <Python.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {
PyModuleDef* created_def = nullptr;
int created_api_version = -1;
PyObject created{};  // a module object of our own: only its address is returned
#ifdef Py_GIL_DISABLED
const void* declared_gil = nullptr;
const PyObject* declared_on = nullptr;
#endif
}  // namespace

// The module binds these by name to the loading process, as to CPython's.
extern "C" {
PyObject* PyModule_Create2(PyModuleDef* def, int api_version) {
  created_def = def;
  created_api_version = api_version;
  return &created;
}
int PyArg_ParseTuple(PyObject* /*args*/, const char* /*format*/, ...) { return 0; }
PyObject* Py_BuildValue(const char* /*format*/, ...) { return nullptr; }
#ifdef Py_GIL_DISABLED
int PyUnstable_Module_SetGIL(PyObject* module, void* gil) {
  declared_on = module;
  declared_gil = gil;
  return 0;
}
// The build's reference-count helpers, which the module calls only to
// release its module after a failed declaration, and this one never fails.
// NOLINTNEXTLINE(*-reserved-identifier): the interpreter's own names
void _Py_DecRefShared(PyObject* /*object*/) { std::abort(); }
// NOLINTNEXTLINE(*-reserved-identifier): the interpreter's own names
void _Py_MergeZeroLocalRefcount(PyObject* /*object*/) { std::abort(); }
#endif
}

int main(int argc, char** argv) {
  const std::span args(argv, static_cast<std::size_t>(argc));
  if (args.size() != 3) {
    (void)std::fputs("usage: stand_in_interpreter MODULE_FILE EXPECTED_API_VERSION\n", stderr);
    return 2;
  }
  void* module = dlopen(args[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    (void)std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  using init_function = PyObject* (*)();
  // NOLINTNEXTLINE(*-reinterpret-cast): dlsym's result is the function's address.
  const auto init = reinterpret_cast<init_function>(dlsym(module, "PyInit_ruvelcrc"));
  if (init == nullptr) {
    (void)std::fputs("no PyInit_ruvelcrc\n", stderr);
    return 1;
  }
  const PyObject* result = init();
  const std::string_view name = created_def != nullptr ? created_def->m_name : "(none)";
  const int expected = std::atoi(args[2]);  // NOLINT(cert-err34-c): a test's own argument
  std::printf("PyModule_Create2(\"%.*s\", %d) returned to the importer: %s\n",
              static_cast<int>(name.size()), name.data(), created_api_version,
              result == &created ? "yes" : "no");
#ifdef Py_GIL_DISABLED
  const bool gil_free = declared_on == &created && declared_gil == Py_MOD_GIL_NOT_USED;
  std::printf("PyUnstable_Module_SetGIL on that module with Py_MOD_GIL_NOT_USED: %s\n",
              gil_free ? "yes" : "no");
#else
  const bool gil_free = true;  // a default build has the lock, and nothing to declare
#endif
  const bool created_as_announced = name == "ruvelcrc" && created_api_version == expected;
  return created_as_announced && result == &created && gil_free ? 0 : 1;
}
