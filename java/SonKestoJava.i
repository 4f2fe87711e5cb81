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

// What the task returns by value (poses, times, the pose vector and list)
// comes as a heap copy that the Java side owns: its handle class frees the
// copy on delete(), or once the handle is collected, through the native
// delete_<name> of this library. Handles of other origins (futureUse false)
// own nothing.
%pragma(java) jniclasscode=%{
  /** Frees the copies whose handles were collected without delete(). */
  static final java.lang.ref.Cleaner COPIES = java.lang.ref.Cleaner.create();
%}
%define KV_OWNED_COPY(TYPE, NAME)
%typemap(javabody) TYPE *, TYPE & %{
  private transient long swigCPtr;
  private final java.lang.ref.Cleaner.Cleanable swigCopy;

  private static final class Deleter implements Runnable {
    private final long copy;

    Deleter(long copy) {
      this.copy = copy;
    }

    public void run() {
      SonKestoJavaJNI.delete_##NAME(copy);
    }
  }

  protected $javaclassname(long cPtr, boolean futureUse) {
    swigCPtr = cPtr;
    swigCopy = futureUse && cPtr != 0 ? SonKestoJavaJNI.COPIES.register(this, new Deleter(cPtr)) : null;
  }

  protected $javaclassname() {
    swigCPtr = 0;
    swigCopy = null;
  }

  protected static long getCPtr($javaclassname obj) {
    return (obj == null) ? 0 : obj.swigCPtr;
  }

  protected static long swigRelease($javaclassname obj) {
    return (obj == null) ? 0 : obj.swigCPtr;
  }

  /** Frees an owned copy now; the handle is then empty. */
  public synchronized void delete() {
    if (swigCopy != null) swigCopy.clean();
    swigCPtr = 0;
  }
%}
%native(delete_##NAME) void delete_##NAME(long long copy);
%wrapper %{
extern "C" SWIGEXPORT void JNICALL Java_com_velorix_SonKesto_SonKestoJavaJNI_delete_1##NAME(
    JNIEnv*, jclass, jlong copy) {
  delete *reinterpret_cast<TYPE**>(&copy);
}
%}
%enddef
KV_OWNED_COPY(KvPose, KvPose)
KV_OWNED_COPY(KvTime, KvTime)
KV_OWNED_COPY(std::vector<KvPose>, KvPoseVector)
KV_OWNED_COPY(std::list<KvPose>, KvPoseList)

// A handle passed in stays reachable until the native returns, so its copy
// is never collected during the call.
%typemap(javain, post="      java.lang.ref.Reference.reachabilityFence($javainput);") KvPose
  "$&javaclassname.getCPtr($javainput)"
%typemap(javain, post="      java.lang.ref.Reference.reachabilityFence($javainput);")
  KvPose &, std::vector<KvPose> & "$javaclassname.getCPtr($javainput)"

%include "SonKesto.i"
