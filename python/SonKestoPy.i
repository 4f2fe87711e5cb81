// The Python 3 binding of the sonar localization task: the native module
// _SonKestoPy and its proxy module SonKestoPy.
%module SonKestoPy

%{
#include <climits>
%}

// A bool argument takes True, False or an integer (non-zero is true); a
// float or anything else is refused like a wrong type.
%typemap(in) bool {
  if (!PyLong_Check($input)) {
    SWIG_exception_fail(SWIG_TypeError, "in method '$symname', argument $argnum of type 'bool'");
  }
  $1 = PyObject_IsTrue($input) != 0;
}
%typemap(typecheck, precedence = SWIG_TYPECHECK_BOOL) bool {
  $1 = PyLong_Check($input) ? 1 : 0;
}

// An int argument out of the 32-bit range is refused like a wrong type.
%typemap(in, fragment = SWIG_AsVal_frag(int)) int {
  int value = 0;
  if (!SWIG_IsOK(SWIG_AsVal_int($input, &value))) {
    SWIG_exception_fail(SWIG_TypeError, "in method '$symname', argument $argnum of type 'int'");
  }
  $1 = value;
}

// While an overload form is chosen, None passes for a pose by value or a
// reference; the chosen form then refuses it with its null-reference error.
%typemap(typecheck, precedence = SWIG_TYPECHECK_POINTER, noblock = 1) SWIGTYPE {
  $1 = SWIG_CheckState(SWIG_ConvertPtr($input, 0, $&descriptor, 0));
}
%typemap(typecheck, precedence = SWIG_TYPECHECK_POINTER, noblock = 1) SWIGTYPE& {
  $1 = SWIG_CheckState(SWIG_ConvertPtr($input, 0, $descriptor, 0));
}

// The sample poses come back as a tuple of owned pose copies.
%typemap(out) std::list<KvPose> {
  const std::list<KvPose>& poses = $1;
  if (poses.size() > static_cast<size_t>(INT_MAX)) {
    PyErr_SetString(PyExc_OverflowError, "sequence size not valid in python");
    SWIG_fail;
  }
  $result = PyTuple_New(static_cast<Py_ssize_t>(poses.size()));
  Py_ssize_t i = 0;
  for (const KvPose& pose : poses) {
    PyTuple_SetItem($result, i++,
                    SWIG_NewPointerObj(new KvPose(pose), $descriptor(KvPose*), SWIG_POINTER_OWN));
  }
}

// An overload set that no form matches raises NotImplementedError naming the
// entry, as scripts of the earlier wrapper runtime expect, instead of the
// runtime's TypeError listing the prototypes. Placed after the runtime, so
// only the entries' calls are redirected.
%header %{
#include <string>

static void kvRaiseNoMatchingOverload(const char* message) {
  const std::string text(message);
  const size_t start = text.find('\'');
  const size_t end = start == std::string::npos ? start : text.find('\'', start + 1);
  PyErr_Clear();
  if (end == std::string::npos) {
    PyErr_SetString(PyExc_NotImplementedError, message);
    return;
  }
  const std::string error =
      "No matching function for overloaded " + text.substr(start, end - start + 1);
  PyErr_SetString(PyExc_NotImplementedError, error.c_str());
}
#define SWIG_Python_RaiseOrModifyTypeError kvRaiseNoMatchingOverload
%}

%include "SonKesto.i"
