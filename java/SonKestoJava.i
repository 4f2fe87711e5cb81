// The Java binding of the sonar localization task: the natives of
// com.velorix.SonKesto.SonKestoJavaJNI in libSonKestoJava, and the Java
// classes generated beside them.
%module SonKestoJava

// fillHistogram: each array pointer starts from the handle's value and what
// the task stores there does not go back to Java, so the arrays the task
// allocated are freed here once the call returns.
%typemap(in) double*& (double* temp = nullptr, double* given = nullptr) %{
  given = temp = *(double**)&$input;
  $1 = &temp;
%}
%typemap(argout) double*& %{
  if (temp$argnum != given$argnum) delete[] temp$argnum;
%}

// A null handle for a reference is refused with the words scripts of the
// earlier wrapper runtime know.
%typemap(in) SWIGTYPE& %{
  $1 = *($&1_ltype)&$input;
  if (!$1) {
    SWIG_JavaThrowException(jenv, SWIG_JavaNullPointerException, "$1_type reference is null");
    return $null;
  }
%}

// The task's proxy extends the handle class of the localization base; the
// native SWIGKvSonarLocalizationTaskUpcast gives a task handle as a base
// handle (the same address: the base lies at the start of the task).
%typemap(javabase) KvSonarLocalizationTask "KvBaseLocalizationTask"
%typemap(javabody) KvSonarLocalizationTask %{
  private transient long swigCPtr;

  protected $javaclassname(long cPtr, boolean cMemoryOwn) {
    super(SonKestoJavaJNI.SWIGKvSonarLocalizationTaskUpcast(cPtr), cMemoryOwn);
    swigCPtr = cPtr;
  }

  protected static long getCPtr($javaclassname obj) {
    return (obj == null) ? 0 : obj.swigCPtr;
  }
%}
%native(SWIGKvSonarLocalizationTaskUpcast) long long SWIGKvSonarLocalizationTaskUpcast(long long task);
%wrapper %{
extern "C" SWIGEXPORT jlong JNICALL
Java_com_velorix_SonKesto_SonKestoJavaJNI_SWIGKvSonarLocalizationTaskUpcast(JNIEnv*, jclass,
                                                                           jlong task) {
  KvBaseLocalizationTask* base = *reinterpret_cast<KvSonarLocalizationTask**>(&task);
  jlong handle = 0;
  *reinterpret_cast<KvBaseLocalizationTask**>(&handle) = base;
  return handle;
}
%}

%include "SonKesto.i"
