package com.velorix.SonKesto;

import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * The Java binding of the sonar localization task, driven through its natives
 * as the generated classes drive them: tasks made from the helper module's
 * handles of a robot running on the fake controller, its sonar and a map.
 * Exits non-zero when any check fails.
 */
public final class SonKestoJavaTest {
  private static final List<String> failures = new ArrayList<>();

  private static void check(boolean condition, String what) {
    if (!condition) failures.add(what);
  }

  private static void checkEquals(Object expected, Object actual, String what) {
    check(expected.equals(actual), what + ": expected " + expected + ", got " + actual);
  }

  private interface Body {
    void run() throws Exception;
  }

  /** The exception a native raised, or null. */
  private static Throwable thrown(Body body) {
    try {
      body.run();
    } catch (Throwable t) {
      return t;
    }
    return null;
  }

  private static void checkNullPointer(Body body, String text, String what) {
    Throwable t = thrown(body);
    check(t instanceof NullPointerException && text.equals(t.getMessage()),
        what + ": expected NullPointerException \"" + text + "\", got " + t);
  }

  private static boolean waitUntil(java.util.function.BooleanSupplier condition) throws Exception {
    long deadline = System.nanoTime() + 5_000_000_000L;
    while (!condition.getAsBoolean()) {
      if (System.nanoTime() > deadline) return false;
      Thread.sleep(10);
    }
    return true;
  }

  private static Method entry(String name, Class<?>... args) throws Exception {
    Class<?>[] all = new Class<?>[args.length + 1];
    all[0] = long.class;
    System.arraycopy(args, 0, all, 1, args.length);
    return SonKestoJavaJNI.class.getMethod("KvSonarLocalizationTask_" + name, all);
  }

  private static final String[][] DOUBLES = {{"TriggerDelR", "321.5"}, {"TriggerDelT", "12.5"},
      {"TriggerTime", "4000"}, {"TriggerTimeX", "55"}, {"TriggerTimeY", "66"},
      {"TriggerTimeTh", "7"}, {"NumSamplesAngleFactor", "0.5"}, {"PassThreshold", "0.25"},
      {"SensorBelief", "0.75"}, {"SonarMaxRange", "2500"}, {"TempPassThreshold", "0.5"}};
  private static final String[][] INTS = {
      {"NumSamples", "1234"}, {"NumSamplesAtInit", "2345"}, {"MinNumSamples", "345"}};
  private static final String[] BOOLS = {"TriggerTimeFlag", "VerboseFlag", "RecoverOnFailedFlag",
      "ReloadingMapFlag", "AdjustNumSamplesFlag", "IdleFlag"};
  private static final String[] READ_ONLY_DOUBLES = {"getStdX", "getStdY", "getStdTh",
      "getErrorMmPerMm", "getErrorDegPerDeg", "getErrorDegPerMm", "getPeakFactor",
      "getPeturbRangeX", "getPeturbRangeY", "getPeturbRangeTh", "getFailedRangeX",
      "getFailedRangeY", "getFailedRangeTh", "getPeakStdX", "getPeakStdY", "getPeakStdTh",
      "getSonarMinLineSize", "getUsingPassThreshold", "getLocalizationScore"};
  private static final String[] READ_ONLY_INTS = {"getCurrentNumSamples", "getBufferSize"};
  private static final String[] READ_ONLY_BOOLS = {"getInitializedFlag", "getRobotIsLostFlag"};
  private static final String[] POSES = {
      "getRobotHome", "getRobotMaxProbPose", "getCurrentLocaPose", "getBufferPose"};

  private static void accessors(long task) throws Exception {
    for (String[] d : DOUBLES) {
      entry("set" + d[0], double.class).invoke(null, task, Double.parseDouble(d[1]));
      checkEquals(Double.parseDouble(d[1]), entry("get" + d[0]).invoke(null, task), d[0]);
    }
    for (String[] i : INTS) {
      entry("set" + i[0], int.class).invoke(null, task, Integer.parseInt(i[1]));
      checkEquals(Integer.parseInt(i[1]), entry("get" + i[0]).invoke(null, task), i[0]);
    }
    for (String b : BOOLS) {
      for (boolean value : new boolean[] {true, false}) {
        entry("set" + b, boolean.class).invoke(null, task, value);
        checkEquals(value, entry("get" + b).invoke(null, task), b);
      }
    }
    for (String g : READ_ONLY_DOUBLES) check(entry(g).invoke(null, task) instanceof Double, g);
    for (String g : READ_ONLY_INTS) check(entry(g).invoke(null, task) instanceof Integer, g);
    for (String g : READ_ONLY_BOOLS) check(entry(g).invoke(null, task) instanceof Boolean, g);
    for (String g : POSES) {
      long pose = (Long) entry(g).invoke(null, task);
      check(pose != 0, g + " gives a pose copy");
      SonKestoTestHelpersJNI.delete_KvPose(pose);
    }
    SonKestoJavaJNI.KvSonarLocalizationTask_clearTempPassThreshold(task);
    checkEquals(0.25, SonKestoJavaJNI.KvSonarLocalizationTask_getUsingPassThreshold(task),
        "threshold after clearing the temporary one");
    SonKestoJavaJNI.KvSonarLocalizationTask_setAdjustNumSamplesFlag(task, true);
    SonKestoJavaJNI.KvSonarLocalizationTask_setCurrentNumSamples(task, 777);
    checkEquals(777, SonKestoJavaJNI.KvSonarLocalizationTask_getCurrentNumSamples(task),
        "current sample count");
    SonKestoJavaJNI.KvSonarLocalizationTask_setCorrectRobotFlag(task, false);
    SonKestoJavaJNI.KvSonarLocalizationTask_setLocalizationIdle(task, false);
    SonKestoJavaJNI.KvSonarLocalizationTask_setLastLocaTimeToNow(task);
    SonKestoTestHelpersJNI.delete_KvTime(
        SonKestoJavaJNI.KvSonarLocalizationTask_getLastLocaTime(task));
  }

  private static void poses(long task) {
    long withTime = SonKestoTestHelpersJNI.new_KvPoseWithTime(1, 2, 3);
    SonKestoJavaJNI.KvSonarLocalizationTask_setCurrentLocaPose__SWIG_1(task, withTime);
    long copy = SonKestoJavaJNI.KvSonarLocalizationTask_getCurrentLocaPose(task);
    checkEquals(2.0, SonKestoTestHelpersJNI.KvPose_getY(copy), "pose set from a pose with time");
    SonKestoTestHelpersJNI.delete_KvPose(copy);
    SonKestoJavaJNI.KvSonarLocalizationTask_setCurrentLocaPose__SWIG_0(task, 10, 20, 30);
    copy = SonKestoJavaJNI.KvSonarLocalizationTask_getCurrentLocaPose(task);
    checkEquals(30.0, SonKestoTestHelpersJNI.KvPose_getTh(copy), "pose set from numbers");
    SonKestoTestHelpersJNI.delete_KvPose(copy);
    SonKestoTestHelpersJNI.delete_KvPoseWithTime(withTime);
  }

  private static void entryPoints(long task) {
    long pose = SonKestoTestHelpersJNI.new_KvPose(100, 200, 30);
    long spread = SonKestoTestHelpersJNI.new_KvPose(10, 10, 5);
    SonKestoJavaJNI.KvSonarLocalizationTask_setRobotPose__SWIG_0(task, pose, spread, 50);
    SonKestoJavaJNI.KvSonarLocalizationTask_setRobotPose__SWIG_1(task, pose, spread);
    SonKestoJavaJNI.KvSonarLocalizationTask_setRobotPose__SWIG_2(task, pose);
    int state = SonKestoJavaJNI.KvSonarLocalizationTask_getState(task);
    check(state >= 0 && state <= 6, "state " + state);
    double score = SonKestoJavaJNI.KvSonarLocalizationTask_getLocalizationScore(task);
    check(score >= 0 && score <= 1, "score " + score);
    long samples = SonKestoJavaJNI.KvSonarLocalizationTask_getCurrentSamplePoses(task);
    check(samples != 0, "sample poses copied out");
    check(SonKestoTestHelpersJNI.KvPoseList_size(samples) >= 0, "sample pose count");
    SonKestoTestHelpersJNI.delete_KvPoseList(samples);

    checkNullPointer(
        () -> SonKestoJavaJNI.KvSonarLocalizationTask_setRobotPose__SWIG_0(task, pose, 0, 5),
        "Attempt to dereference null KvPose", "setRobotPose with a null spread");
    SonKestoTestHelpersJNI.delete_KvPose(spread);
    SonKestoTestHelpersJNI.delete_KvPose(pose);
  }

  private static void references(long task) {
    long pose = SonKestoTestHelpersJNI.new_KvPose(0, 0, 0);
    long count = SonKestoTestHelpersJNI.new_intp();
    long[] stds = {SonKestoTestHelpersJNI.new_doublep(), SonKestoTestHelpersJNI.new_doublep(),
        SonKestoTestHelpersJNI.new_doublep()};
    SonKestoJavaJNI.KvSonarLocalizationTask_setForceUpdateParams(task, 321, 11, 22, 33);
    checkNullPointer(()
                         -> SonKestoJavaJNI.KvSonarLocalizationTask_getForceUpdateParams(
                             task, pose, 0, stds[0], stds[1], stds[2]),
        "int & reference is null", "getForceUpdateParams with a null count");
    checkNullPointer(()
                         -> SonKestoJavaJNI.KvSonarLocalizationTask_getForceUpdateParams(
                             task, 0, count, stds[0], stds[1], stds[2]),
        "KvPose & reference is null", "getForceUpdateParams with a null pose");
    checkNullPointer(()
                         -> SonKestoJavaJNI.KvSonarLocalizationTask_getForceUpdateParams(
                             task, pose, count, stds[0], 0, stds[2]),
        "double & reference is null", "getForceUpdateParams with a null deviation");
    SonKestoJavaJNI.KvSonarLocalizationTask_getForceUpdateParams(
        task, pose, count, stds[0], stds[1], stds[2]);
    checkEquals(321, SonKestoTestHelpersJNI.intp_value(count), "forced sample count");
    checkEquals(33.0, SonKestoTestHelpersJNI.doublep_value(stds[2]), "forced heading deviation");

    long matrix = SonKestoTestHelpersJNI.new_KvMatrix(3, 3);
    SonKestoJavaJNI.KvSonarLocalizationTask_findMCLMeanVar(task, pose, matrix);
    SonKestoJavaJNI.KvSonarLocalizationTask_findLocalizationMeanVar(task, pose, matrix);
    checkNullPointer(() -> SonKestoJavaJNI.KvSonarLocalizationTask_findMCLMeanVar(task, pose, 0),
        "KvMatrix & reference is null", "findMCLMeanVar with a null matrix");
    long xy = SonKestoTestHelpersJNI.new_KvPoseVector();
    SonKestoJavaJNI.KvSonarLocalizationTask_scanToGlobalCoords(task, pose, xy);
    checkNullPointer(() -> SonKestoJavaJNI.KvSonarLocalizationTask_scanToGlobalCoords(task, 0, xy),
        "Attempt to dereference null KvPose", "scanToGlobalCoords with a null pose");
    SonKestoTestHelpersJNI.delete_KvPoseVector(
        SonKestoJavaJNI.KvSonarLocalizationTask_getXYBuffer(task));

    // The arrays a histogram fill allocates are freed by the native.
    SonKestoJavaJNI.KvSonarLocalizationTask_fillHistogram(task, 0, 0, count);

    SonKestoTestHelpersJNI.delete_KvPoseVector(xy);
    SonKestoTestHelpersJNI.delete_KvMatrix(matrix);
    for (long s : stds) SonKestoTestHelpersJNI.delete_doublep(s);
    SonKestoTestHelpersJNI.delete_intp(count);
    SonKestoTestHelpersJNI.delete_KvPose(pose);
  }

  /** Notes each failure count the task reports, and the thread it came in. */
  private static final class FailureRecorder extends KvScriptFailureCallback {
    private final List<Integer> counts = new ArrayList<>();
    private final Set<Long> threads = new HashSet<>();

    @Override
    public synchronized void failed(int attempts) {
      counts.add(attempts);
      threads.add(Thread.currentThread().getId());
    }

    synchronized List<Integer> heard() {
      return new ArrayList<>(counts);
    }

    synchronized boolean heardIn(long thread) {
      return threads.contains(thread);
    }

    long functor() {
      return SWIGTYPE_p_KvFunctor1T_int_t.getCPtr(getFunctor());
    }
  }

  // A pose far outside the map never localizes.
  private static void localization(long task, long robot, long sonar, long map)
      throws Exception {
    long nowhere = SonKestoTestHelpersJNI.new_KvPose(100000, 100000, 0);
    SonKestoJavaJNI.KvSonarLocalizationTask_localizeRobotInMapInit__SWIG_0(
        task, nowhere, 200, 100, 100, 10, 0.5, true, false);
    SonKestoJavaJNI.KvSonarLocalizationTask_localizeRobotInMapInit__SWIG_1(
        task, nowhere, 200, 100, 100, 10, 0.5, false);
    SonKestoJavaJNI.KvSonarLocalizationTask_localizeRobotInMapInit__SWIG_2(
        task, nowhere, 200, 100, 100, 10, 0.5);
    checkNullPointer(()
                         -> SonKestoJavaJNI.KvSonarLocalizationTask_localizeRobotInMapInit__SWIG_2(
                             task, 0, 200, 100, 100, 10, 0.5),
        "Attempt to dereference null KvPose", "init with a null pose");
    SonKestoJavaJNI.KvSonarLocalizationTask_setNumSamplesAtInit(task, 500);
    SonKestoJavaJNI.KvSonarLocalizationTask_localizeRobotAtHomeBlocking__SWIG_0(task, 100, 10, 0.1);
    SonKestoJavaJNI.KvSonarLocalizationTask_localizeRobotAtHomeBlocking__SWIG_1(
        task, 100, 100, 10, 0.1);
    SonKestoJavaJNI.KvSonarLocalizationTask_localizeRobotAtHomeBlocking__SWIG_2(task);
    SonKestoJavaJNI.KvSonarLocalizationTask_localizeRobotAtHomeBlocking__SWIG_3(task, 100, 10);
    SonKestoJavaJNI.KvSonarLocalizationTask_localizeRobotAtHomeNonBlocking(task);
    SonKestoJavaJNI.KvSonarLocalizationTask_localizeRobotInMapMoved(task, 200, 1, 1, 0.5);
    failureCallbacks(robot, sonar, map, nowhere);
    SonKestoTestHelpersJNI.delete_KvPose(nowhere);
  }

  // On a task of their own: the calls above may leave a forced localization
  // pending, which would fail once more while they listen.
  private static void failureCallbacks(long robot, long sonar, long map, long nowhere)
      throws Exception {
    long task = SonKestoJavaJNI.new_KvSonarLocalizationTask__SWIG_1(robot, sonar, map);
    // The failure callbacks run in the task's thread, attached to the JVM.
    FailureRecorder listed = new FailureRecorder();
    FailureRecorder single = new FailureRecorder();
    FailureRecorder later = new FailureRecorder();
    SonKestoJavaJNI.KvSonarLocalizationTask_addFailedLocalizationCB(task, listed.functor());
    SonKestoJavaJNI.KvSonarLocalizationTask_setFailedCallBack(task, single.functor());
    SonKestoJavaJNI.KvSonarLocalizationTask_setForceUpdateParams(task, 200, 100, 100, 10);
    SonKestoJavaJNI.KvSonarLocalizationTask_forceUpdatePose(task, nowhere);
    check(waitUntil(() -> !listed.heard().isEmpty() && !single.heard().isEmpty()),
        "failure callbacks called");
    checkEquals(List.of(3), listed.heard(), "listed callback's counts");
    checkEquals(List.of(3), single.heard(), "single callback's counts");
    long self = Thread.currentThread().getId();
    check(!listed.heardIn(self) && !single.heardIn(self), "callbacks in the task's thread");
    SonKestoJavaJNI.KvSonarLocalizationTask_remFailedLocalizationCB(task, listed.functor());
    SonKestoJavaJNI.KvSonarLocalizationTask_setFailedCallBack(task, 0);
    SonKestoJavaJNI.KvSonarLocalizationTask_addFailedLocalizationCB(task, later.functor());
    SonKestoJavaJNI.KvSonarLocalizationTask_forceUpdatePose(task, nowhere);
    check(waitUntil(() -> !later.heard().isEmpty()), "callback added later called");
    checkEquals(List.of(3), listed.heard(), "removed callback hears no more");
    checkEquals(List.of(3), single.heard(), "cleared callback hears no more");
    SonKestoJavaJNI.KvSonarLocalizationTask_remFailedLocalizationCB(task, later.functor());
    listed.delete();
    single.delete();
    later.delete();
    SonKestoJavaJNI.delete_KvSonarLocalizationTask(task);
  }

  /** Answers the world's client with one of the task's drawings. */
  private static final class ServedDrawing extends KvScriptDrawing {
    volatile long task;
    volatile String name;
    final List<String> calls = new ArrayList<>();
    final Set<Long> threads = new HashSet<>();
    volatile Throwable error;

    @Override
    public void draw(SWIGTYPE_p_KvServerClient client, SWIGTYPE_p_KvNetPacket packet) {
      synchronized (this) {
        calls.add(name);
        threads.add(Thread.currentThread().getId());
      }
      try {
        entry(name, long.class, long.class)
            .invoke(null, task, SWIGTYPE_p_KvServerClient.getCPtr(client),
                SWIGTYPE_p_KvNetPacket.getCPtr(packet));
      } catch (Throwable t) {
        error = t;
      }
    }
  }

  // These answer even before the first localization; the others only once
  // the filter has samples.
  private static final String[] ALWAYS_DRAWN = {"drawRangePoints", "drawClosestLines",
      "drawSonarRays", "drawIntersections", "drawMCLVariance"};
  private static final String[] SAMPLE_DRAWINGS = {
      "drawBestRays", "drawSampleRays", "drawHistogram", "drawBestPoses", "drawSamplePoses"};

  private static void drawings(KvBindingTestWorld world, ServedDrawing drawing, long task) {
    drawing.task = task;
    List<String> names = new ArrayList<>(List.of(ALWAYS_DRAWN));
    names.addAll(List.of(SAMPLE_DRAWINGS));
    for (String name : names) {
      drawing.name = name;
      int count = world.requestDrawing();
      if (List.of(ALWAYS_DRAWN).contains(name)) check(count >= 0, name + " answered");
    }
    synchronized (drawing) {
      checkEquals(names, drawing.calls, "drawings served");
      check(!drawing.threads.contains(Thread.currentThread().getId()),
          "drawings served in the server's thread");
    }
    check(drawing.error == null, "drawing natives ran: " + drawing.error);
  }

  private static void maps(KvBindingTestWorld world, long task) {
    String mapFile = world.getMapFileName();
    checkEquals(0L, SonKestoJavaJNI.KvSonarLocalizationTask_readMapFromFile(
                        task, world.getFileName("missing.map")),
        "map of an unreadable file");
    checkEquals(0L, SonKestoJavaJNI.KvSonarLocalizationTask_getLumoMap(task), "map left");
    check(SonKestoJavaJNI.KvSonarLocalizationTask_readMapFromFile(task, mapFile) != 0,
        "map read from a file");
    String name = SonKestoJavaJNI.KvSonarLocalizationTask_getMapName(task);
    checkEquals(mapFile, name, "map name");
    long map = SonKestoTestHelpersJNI.KvBindingTestWorld_getMap(
        KvBindingTestWorld.getCPtr(world));
    checkEquals(map, SonKestoJavaJNI.KvSonarLocalizationTask_readLumoMap(task, map),
        "the caller's map in use");
    String file = world.getFileName("sonar.p");
    SonKestoJavaJNI.KvSonarLocalizationTask_setNumSamples(task, 4321);
    check(SonKestoJavaJNI.KvSonarLocalizationTask_saveParams(task, file), "settings saved");
    SonKestoJavaJNI.KvSonarLocalizationTask_setNumSamples(task, 100);
    check(SonKestoJavaJNI.KvSonarLocalizationTask_loadParamFile(task, file), "settings loaded");
    checkEquals(4321, SonKestoJavaJNI.KvSonarLocalizationTask_getNumSamples(task),
        "sample count from the settings file");
  }

  private static final String[] DRAWINGS = {"drawRangePoints", "drawClosestLines",
      "drawBestRays", "drawSampleRays", "drawSonarRays", "drawIntersections", "drawHistogram",
      "drawBestPoses", "drawSamplePoses", "drawMCLVariance"};

  /** 0 for every pointer argument: refused or done without, never stored. */
  private static void nullArguments(long task, long robot, long sonar, long map)
      throws Exception {
    checkEquals(false, SonKestoJavaJNI.KvSonarLocalizationTask_loadParamFile(task, null),
        "settings from no file");
    checkEquals(false, SonKestoJavaJNI.KvSonarLocalizationTask_saveParams(task, null),
        "settings to no file");
    checkEquals(0L, SonKestoJavaJNI.KvSonarLocalizationTask_readMapFromFile(task, null),
        "map of no file");
    checkEquals(map, SonKestoJavaJNI.KvSonarLocalizationTask_getLumoMap(task), "map kept");
    SonKestoJavaJNI.KvSonarLocalizationTask_addFailedLocalizationCB(task, 0);
    SonKestoJavaJNI.KvSonarLocalizationTask_remFailedLocalizationCB(task, 0);
    SonKestoJavaJNI.KvSonarLocalizationTask_setFailedCallBack(task, 0);
    for (String name : DRAWINGS) entry(name, long.class, long.class).invoke(null, task, 0L, 0L);
    long pose = SonKestoTestHelpersJNI.new_KvPose(0, 0, 0);
    checkNullPointer(() -> SonKestoJavaJNI.KvSonarLocalizationTask_forceUpdatePose(task, 0),
        "Attempt to dereference null KvPose", "forceUpdatePose with a null pose");
    checkNullPointer(
        () -> SonKestoJavaJNI.KvSonarLocalizationTask_setCurrentLocaPose__SWIG_1(task, 0),
        "Attempt to dereference null KvPose", "setCurrentLocaPose with a null pose");
    checkNullPointer(
        () -> SonKestoJavaJNI.KvSonarLocalizationTask_scanToGlobalCoords(task, pose, 0),
        "std::vector< KvPose > & reference is null", "scanToGlobalCoords with a null vector");
    checkNullPointer(
        () -> SonKestoJavaJNI.KvSonarLocalizationTask_findLocalizationMeanVar(task, 0, 0),
        "KvPose & reference is null", "findLocalizationMeanVar with nulls");
    checkNullPointer(() -> SonKestoJavaJNI.KvSonarLocalizationTask_fillHistogram(task, 0, 0, 0),
        "int & reference is null", "fillHistogram with a null count");
    SonKestoTestHelpersJNI.delete_KvPose(pose);
    for (long[] handles : new long[][] {{0, 0, 0}, {0, sonar, map}, {robot, 0, map},
             {robot, sonar, 0}}) {
      long refused =
          SonKestoJavaJNI.new_KvSonarLocalizationTask__SWIG_1(handles[0], handles[1], handles[2]);
      checkEquals(0L, SonKestoJavaJNI.KvSonarLocalizationTask_getLumoMap(refused),
          "task refused for a null handle");
      SonKestoJavaJNI.delete_KvSonarLocalizationTask(refused);
    }
    for (long[] handles : new long[][] {{0, 0}, {robot, sonar}}) {
      long unnamed =
          SonKestoJavaJNI.new_KvSonarLocalizationTask__SWIG_0(handles[0], handles[1], null);
      checkEquals("", SonKestoJavaJNI.KvSonarLocalizationTask_getMapName(unnamed),
          "task without a map file name");
      SonKestoJavaJNI.delete_KvSonarLocalizationTask(unnamed);
    }
  }

  /** A million calls that return copies, in turns over the four kinds. */
  private static void callForCopies(KvSonarLocalizationTask task, int calls) {
    for (int i = 0; i < calls; i += 4) {
      task.getCurrentLocaPose();
      task.getLastLocaTime();
      task.getXYBuffer();
      task.getCurrentSamplePoses();
    }
  }

  /** The native heap once collection has freed what it will. */
  private static long settledHeap() throws Exception {
    long heap = Long.MAX_VALUE;
    long deadline = System.nanoTime() + 10_000_000_000L;
    while (System.nanoTime() < deadline) {
      System.gc();
      Thread.sleep(100);
      long now = KvBindingTestWorld.getNativeHeapInUse();
      if (heap - now < 64 * 1024) return Math.min(heap, now);
      heap = now;
    }
    return heap;
  }

  // The returned copies belong to Java: delete() frees one at once, and
  // collected handles free theirs, so the native heap stays flat.
  private static void returnedCopies(KvBindingTestWorld world) throws Exception {
    KvSonarLocalizationTask task =
        new KvSonarLocalizationTask(world.getRobot(), world.getSonar(), world.getMap());
    SWIGTYPE_p_KvPose pose = task.getCurrentLocaPose();
    task.setCurrentLocaPose(pose);
    pose.delete();
    pose.delete();
    checkEquals(0L, SWIGTYPE_p_KvPose.getCPtr(pose), "deleted copy's handle");
    callForCopies(task, 100_000);
    long before = settledHeap();
    long start = System.nanoTime();
    callForCopies(task, 1_000_000);
    long seconds = (System.nanoTime() - start) / 1_000_000_000L;
    long after = settledHeap();
    System.out.println("native heap " + before + " before a million calls (" + seconds
        + " s), " + after + " after");
    check(after - before < 4 * 1024 * 1024,
        "native heap grew by " + (after - before) + " bytes over a million calls");
    task.delete();
  }

  public static void main(String[] args) throws Exception {
    System.loadLibrary("SonKestoJava");
    System.loadLibrary("SonKestoTestHelpersJava");
    checkEquals(1, SonKestoJavaJNI.SONKESTO_get(), "SONKESTO");
    checkEquals(1, SonKestoJavaJNI.SWIG_IMPORTED_LUMO_get(), "SWIG_IMPORTED_LUMO");
    checkEquals(1, SonKestoJavaJNI.SWIG_IMPORTED_KVNETWORKING_get(), "SWIG_IMPORTED_KVNETWORKING");
    checkEquals(1, SonKestoJavaJNI.SWIG_IMPORTED_KESTO_BASE_get(), "SWIG_IMPORTED_KESTO_BASE");
    checkEquals(12345L, SonKestoJavaJNI.SWIGKvSonarLocalizationTaskUpcast(12345L), "upcast");

    KvBindingTestWorld world = new KvBindingTestWorld();
    check(world.connect(), "robot connected to the fake controller");
    ServedDrawing drawing = new ServedDrawing();
    check(world.serveDrawing(drawing), "drawing served on loopback");
    long robot = SonKestoTestHelpersJNI.KvBindingTestWorld_getRobot(
        KvBindingTestWorld.getCPtr(world));
    long sonar = SonKestoTestHelpersJNI.KvBindingTestWorld_getSonar(
        KvBindingTestWorld.getCPtr(world));
    long map = SonKestoTestHelpersJNI.KvBindingTestWorld_getMap(
        KvBindingTestWorld.getCPtr(world));

    long refused = SonKestoJavaJNI.new_KvSonarLocalizationTask__SWIG_1(robot, sonar, 0);
    checkEquals(0L, SonKestoJavaJNI.KvSonarLocalizationTask_getLumoMap(refused),
        "task without a map");
    SonKestoJavaJNI.delete_KvSonarLocalizationTask(refused);
    long fromFile = SonKestoJavaJNI.new_KvSonarLocalizationTask__SWIG_0(
        robot, sonar, world.getMapFileName());
    checkEquals(world.getMapFileName(), SonKestoJavaJNI.KvSonarLocalizationTask_getMapName(fromFile),
        "map name of the file form");
    SonKestoJavaJNI.delete_KvSonarLocalizationTask(fromFile);
    SonKestoJavaJNI.delete_KvSonarLocalizationTask(0);

    long task = SonKestoJavaJNI.new_KvSonarLocalizationTask__SWIG_1(robot, sonar, map);
    nullArguments(task, robot, sonar, map);
    accessors(task);
    poses(task);
    entryPoints(task);
    references(task);
    localization(task, robot, sonar, map);
    drawings(world, drawing, task);
    maps(world, task);
    SonKestoJavaJNI.delete_KvSonarLocalizationTask(task);

    // Tasks come and go while the robot drives.
    world.drive(300, 20);
    for (int i = 0; i < 3; ++i) {
      long moving = SonKestoJavaJNI.new_KvSonarLocalizationTask__SWIG_1(robot, sonar, map);
      int before = world.getCycleCount();
      check(waitUntil(() -> world.getCycleCount() > before + 2), "robot runs with a task");
      SonKestoJavaJNI.delete_KvSonarLocalizationTask(moving);
      int after = world.getCycleCount();
      check(waitUntil(() -> world.getCycleCount() > after + 2), "robot runs after the delete");
    }
    returnedCopies(world);
    world.delete();
    drawing.delete();

    for (String failure : failures) System.err.println("FAILED: " + failure);
    System.out.println(failures.isEmpty() ? "All checks passed" : failures.size() + " failed");
    System.exit(failures.isEmpty() ? 0 : 1);
  }
}
