package com.velorix.SonKesto;

/**
 * A handle to the navigation library's localization base. Its own binding is
 * not part of this library; the sonar localization task extends this handle
 * so that a task can be given where the base is expected.
 */
public class KvBaseLocalizationTask {
  private transient long swigCPtr;
  protected transient boolean swigCMemOwn;

  protected KvBaseLocalizationTask(long cPtr, boolean cMemoryOwn) {
    swigCMemOwn = cMemoryOwn;
    swigCPtr = cPtr;
  }

  protected static long getCPtr(KvBaseLocalizationTask obj) {
    return (obj == null) ? 0 : obj.swigCPtr;
  }

  /** The task behind the handle belongs to its derived class, which deletes it. */
  public synchronized void delete() {
    swigCPtr = 0;
  }
}
