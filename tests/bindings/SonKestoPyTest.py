"""The Python binding of the sonar localization task, driven as a script
drives it: tasks made from the helper module's handles of a robot running on
the fake controller, its sonar and a map."""

import threading
import time
import unittest

import _SonKestoPy
import SonKestoPy
import SonKestoTestHelpers as helpers

ENTRY = "KvSonarLocalizationTask_"


def wait_until(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


class WorldTest(unittest.TestCase):
    """A connected robot per group of tests and a task per test; the task
    goes before the world, as the task's callbacks require."""

    @classmethod
    def setUpClass(cls):
        cls.world = helpers.KvBindingTestWorld()
        if not cls.world.connect():
            raise RuntimeError("cannot connect the robot to the fake controller")

    @classmethod
    def tearDownClass(cls):
        cls.world = None

    def setUp(self):
        self.task = None

    def tearDown(self):
        self.task = None

    def make_task(self):
        self.task = SonKestoPy.KvSonarLocalizationTask(
            self.world.getRobot(), self.world.getSonar(), self.world.getMap())
        return self.task

    def call(self, name, *args):
        return getattr(_SonKestoPy, ENTRY + name)(self.task, *args)


class Module(unittest.TestCase):
    def test_constants_are_one(self):
        for name in ("SONKESTO", "SWIG_IMPORTED_LUMO", "SWIG_IMPORTED_KVNETWORKING",
                     "SWIG_IMPORTED_KESTO_BASE"):
            with self.subTest(name):
                self.assertEqual(getattr(_SonKestoPy, name), 1)
                self.assertEqual(getattr(SonKestoPy, name), 1)


class Construction(WorldTest):
    def test_map_object_and_map_file_forms(self):
        self.make_task()
        self.assertIsNotNone(self.task.getLumoMap())
        self.task = None
        self.task = SonKestoPy.KvSonarLocalizationTask(
            self.world.getRobot(), self.world.getSonar(), self.world.getMapFileName())
        self.assertEqual(self.task.getMapName(), self.world.getMapFileName())
        self.assertIsNotNone(self.task.getLumoMap())

    def test_none_map_reaches_the_map_object_form_which_refuses_it(self):
        self.task = SonKestoPy.KvSonarLocalizationTask(
            self.world.getRobot(), self.world.getSonar(), None)
        self.assertIsNone(self.task.getLumoMap())

    def test_wrong_argument_kinds_match_no_constructor(self):
        with self.assertRaisesRegex(
                NotImplementedError,
                r"^No matching function for overloaded 'new_KvSonarLocalizationTask'$"):
            _SonKestoPy.new_KvSonarLocalizationTask(self.world.getRobot(), 1, None)


class Accessors(WorldTest):
    DOUBLES = [("TriggerDelR", 321.5), ("TriggerDelT", 12.5), ("TriggerTime", 4000.0),
               ("TriggerTimeX", 55.0), ("TriggerTimeY", 66.0), ("TriggerTimeTh", 7.0),
               ("NumSamplesAngleFactor", 0.5), ("PassThreshold", 0.25),
               ("SensorBelief", 0.75), ("SonarMaxRange", 2500.0)]
    INTS = [("NumSamples", 1234), ("NumSamplesAtInit", 2345), ("MinNumSamples", 345)]
    BOOLS = ["TriggerTimeFlag", "VerboseFlag", "RecoverOnFailedFlag", "ReloadingMapFlag",
             "AdjustNumSamplesFlag", "IdleFlag"]
    READ_ONLY_DOUBLES = ["getStdX", "getStdY", "getStdTh", "getErrorMmPerMm",
                         "getErrorDegPerDeg", "getErrorDegPerMm", "getPeakFactor",
                         "getPeturbRangeX", "getPeturbRangeY", "getPeturbRangeTh",
                         "getFailedRangeX", "getFailedRangeY", "getFailedRangeTh",
                         "getPeakStdX", "getPeakStdY", "getPeakStdTh", "getSonarMinLineSize",
                         "getUsingPassThreshold", "getLocalizationScore"]
    READ_ONLY_INTS = ["getCurrentNumSamples", "getBufferSize"]
    READ_ONLY_BOOLS = ["getInitializedFlag", "getRobotIsLostFlag"]
    POSES = ["getRobotHome", "getRobotMaxProbPose", "getCurrentLocaPose", "getBufferPose"]

    def setUp(self):
        super().setUp()
        self.make_task()

    def test_setters_reach_their_getters(self):
        for name, value in self.DOUBLES:
            with self.subTest(name):
                getattr(self.task, "set" + name)(value)
                self.assertEqual(getattr(self.task, "get" + name)(), value)
        for name, value in self.INTS:
            with self.subTest(name):
                getattr(self.task, "set" + name)(value)
                self.assertEqual(getattr(self.task, "get" + name)(), value)
        for name in self.BOOLS:
            for value in (True, False):
                with self.subTest(name, value=value):
                    getattr(self.task, "set" + name)(value)
                    self.assertIs(getattr(self.task, "get" + name)(), value)

    def test_getters_give_script_values(self):
        for name, kind in ([(n, float) for n in self.READ_ONLY_DOUBLES]
                           + [(n, int) for n in self.READ_ONLY_INTS]
                           + [(n, bool) for n in self.READ_ONLY_BOOLS]):
            with self.subTest(name):
                self.assertIsInstance(getattr(self.task, name)(), kind)
        for name in self.POSES:
            with self.subTest(name):
                self.assertIsInstance(getattr(self.task, name)(), helpers.KvPose)

    def test_temporary_threshold_holds_until_cleared(self):
        self.task.setPassThreshold(0.25)
        self.task.setTempPassThreshold(0.5)
        self.assertEqual(self.task.getTempPassThreshold(), 0.5)
        self.assertEqual(self.task.getUsingPassThreshold(), 0.5)
        self.task.clearTempPassThreshold()
        self.assertEqual(self.task.getUsingPassThreshold(), 0.25)

    def test_current_sample_count_and_locaposes(self):
        self.task.setAdjustNumSamplesFlag(True)
        self.task.setCurrentNumSamples(777)
        self.assertEqual(self.task.getCurrentNumSamples(), 777)
        self.task.setCurrentLocaPose(10.0, 20.0, 30.0)
        pose = self.task.getCurrentLocaPose()
        self.assertEqual((pose.getX(), pose.getY(), pose.getTh()), (10.0, 20.0, 30.0))
        # A pose with a time passes where a pose is declared.
        self.task.setCurrentLocaPose(helpers.KvPoseWithTime(1.0, 2.0, 3.0))
        pose = self.task.getCurrentLocaPose()
        self.assertEqual((pose.getX(), pose.getY(), pose.getTh()), (1.0, 2.0, 3.0))

    def test_remaining_setters_and_actions_run(self):
        self.task.setCorrectRobotFlag(False)
        self.task.setLocalizationIdle(False)
        before = self.task.getLastLocaTime()
        self.task.setLastLocaTimeToNow()
        self.assertIsInstance(before, helpers.KvTime)
        self.assertLessEqual(self.task.getLastLocaTime().mSecSince(), before.mSecSince())

    def test_settings_file_round_trip(self):
        name = self.world.getFileName("sonar.p")
        self.task.setNumSamples(4321)
        self.assertTrue(self.task.saveParams(name))
        self.task.setNumSamples(100)
        self.assertTrue(self.task.loadParamFile(name))
        self.assertEqual(self.task.getNumSamples(), 4321)


class EntryPoints(WorldTest):
    def setUp(self):
        super().setUp()
        self.make_task()

    def test_set_robot_pose_in_each_form(self):
        pose = helpers.KvPose(100, 200, 30)
        spread = helpers.KvPose(10, 10, 5)
        for args in ((pose,), (pose, spread), (pose, spread, 50)):
            with self.subTest(count=len(args)):
                self.assertIsNone(self.task.setRobotPose(*args))

    def test_state_score_and_samples(self):
        self.assertIn(self.task.getState(), range(7))
        score = self.task.getLocalizationScore()
        self.assertTrue(0.0 <= score <= 1.0)
        samples = self.task.getCurrentSamplePoses()
        self.assertIsInstance(samples, tuple)
        for pose in samples:
            self.assertIsInstance(pose, helpers.KvPose)

    def test_home_blocking_forms_run(self):
        self.assertIsInstance(self.task.localizeRobotAtHomeBlocking(), bool)
        self.assertIsInstance(self.task.localizeRobotAtHomeBlocking(100.0, 10.0), bool)

    def test_references_are_filled_in_place(self):
        pose = helpers.KvPose(0, 0, 0)
        count = helpers.new_intp()
        stds = [helpers.new_doublep() for _ in range(3)]
        try:
            self.task.setForceUpdateParams(321, 11.0, 22.0, 33.0)
            self.task.getForceUpdateParams(pose, count, *stds)
            self.assertEqual(helpers.intp_value(count), 321)
            self.assertEqual([helpers.doublep_value(s) for s in stds], [11.0, 22.0, 33.0])
        finally:
            helpers.delete_intp(count)
            for s in stds:
                helpers.delete_doublep(s)

    def test_statistics_through_handles(self):
        mean = helpers.KvPose(0, 0, 0)
        var = helpers.KvMatrix(3, 3)
        self.assertIsInstance(self.task.findMCLMeanVar(mean, var), bool)
        self.assertIsInstance(self.task.findLocalizationMeanVar(mean, var), bool)
        xy = helpers.KvPoseVector()
        self.assertIsInstance(self.task.scanToGlobalCoords(helpers.KvPose(0, 0, 0), xy), bool)
        self.assertIsInstance(self.task.getXYBuffer(), helpers.KvPoseVector)

    def test_histogram_arrays_reach_the_script(self):
        hist = helpers.new_doublepp()
        cum = helpers.new_doublepp()
        count = helpers.new_intp()
        helpers.intp_assign(count, -1)
        try:
            filled = self.task.fillHistogram(hist, cum, count)
            if filled:
                self.assertGreater(helpers.intp_value(count), 0)
                helpers.delete_doubleArray(helpers.doublepp_value(hist))
                helpers.delete_doubleArray(helpers.doublepp_value(cum))
            else:
                self.assertEqual(helpers.intp_value(count), -1)
        finally:
            helpers.delete_doublepp(hist)
            helpers.delete_doublepp(cum)
            helpers.delete_intp(count)


class FailureRecorder(helpers.KvScriptFailureCallback):
    """Notes each failure count the task reports, and the thread it came in."""

    def __init__(self):
        super().__init__()
        self.lock = threading.Lock()
        self.counts = []
        self.threads = set()

    def failed(self, attempts):
        with self.lock:
            self.counts.append(attempts)
            self.threads.add(threading.get_ident())

    def heard(self):
        with self.lock:
            return list(self.counts)


class Localization(WorldTest):
    """The filter's entries; a pose far outside the map never localizes."""

    NOWHERE = (100000, 100000, 0)

    def setUp(self):
        super().setUp()
        self.make_task()

    def test_init_forms_by_their_argument_counts(self):
        nowhere = helpers.KvPose(*self.NOWHERE)
        for args in ((nowhere, 200, 100.0, 100.0, 10.0, 0.5, True, False),
                     (nowhere, 200, 100.0, 100.0, 10.0, 0.5, False),
                     (nowhere, 200, 100.0, 100.0, 10.0, 0.5)):
            with self.subTest(count=len(args)):
                self.assertIsInstance(self.task.localizeRobotInMapInit(*args), bool)
        with self.assertRaises(NotImplementedError):
            self.task.localizeRobotInMapInit(nowhere, 200, 100.0, 100.0, 10.0)
        with self.assertRaises(ValueError):
            self.task.localizeRobotInMapInit(None, 200, 100.0, 100.0, 10.0, 0.5)

    def test_home_and_moved_forms_run(self):
        self.task.setNumSamplesAtInit(500)
        for args in ((100.0, 10.0, 0.1), (100.0, 100.0, 10.0, 0.1)):
            with self.subTest(count=len(args)):
                self.assertIsInstance(self.task.localizeRobotAtHomeBlocking(*args), bool)
        self.assertIsInstance(self.task.localizeRobotAtHomeNonBlocking(), bool)
        self.assertIsInstance(self.task.localizeRobotInMapMoved(200, 1.0, 1.0, 0.5), bool)

    def test_failure_callbacks_run_in_the_task_thread(self):
        listed, single, later = FailureRecorder(), FailureRecorder(), FailureRecorder()
        self.task.addFailedLocalizationCB(listed.getFunctor())
        self.task.setFailedCallBack(single.getFunctor())
        self.task.setForceUpdateParams(200, 100.0, 100.0, 10.0)
        self.task.forceUpdatePose(helpers.KvPose(*self.NOWHERE))
        self.assertTrue(wait_until(lambda: listed.heard() and single.heard()))
        self.assertEqual(listed.heard(), [3])
        self.assertEqual(single.heard(), [3])
        self.assertNotIn(threading.get_ident(), listed.threads | single.threads)
        # Taken back, they hear no more; the one added later does.
        self.task.remFailedLocalizationCB(listed.getFunctor())
        self.task.setFailedCallBack(None)
        self.task.addFailedLocalizationCB(later.getFunctor())
        self.task.forceUpdatePose(helpers.KvPose(*self.NOWHERE))
        self.assertTrue(wait_until(later.heard))
        self.assertEqual(listed.heard(), [3])
        self.assertEqual(single.heard(), [3])
        # Deleting the task with the callback registered is safe.
        self.task = None

    def test_callback_of_the_wrong_kind_is_refused(self):
        with self.assertRaises(TypeError) as raised:
            self.call("addFailedLocalizationCB", helpers.KvPose(0, 0, 0))
        self.assertEqual(str(raised.exception),
                         "in method 'KvSonarLocalizationTask_addFailedLocalizationCB', "
                         "argument 2 of type 'KvFunctor1< int > *'")


class ServedDrawing(helpers.KvScriptDrawing):
    """Answers the world's client with one of the task's drawings."""

    def __init__(self):
        super().__init__()
        self.task = None
        self.name = None
        self.calls = []
        self.threads = set()

    def draw(self, client, packet):
        self.calls.append(self.name)
        self.threads.add(threading.get_ident())
        getattr(self.task, self.name)(client, packet)


class Drawings(WorldTest):
    # These answer even before the first localization; the others only once
    # the filter has samples.
    ALWAYS = ["drawRangePoints", "drawClosestLines", "drawSonarRays", "drawIntersections",
              "drawMCLVariance"]
    NAMES = ALWAYS + ["drawBestRays", "drawSampleRays", "drawHistogram", "drawBestPoses",
                      "drawSamplePoses"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.drawing = ServedDrawing()
        if not cls.world.serveDrawing(cls.drawing):
            raise RuntimeError("cannot serve the drawing on loopback")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.drawing = None

    def test_handlers_answer_the_client_from_the_server_thread(self):
        self.drawing.task = self.make_task()
        counts = {}
        for name in self.NAMES:
            self.drawing.name = name
            counts[name] = self.world.requestDrawing()
        self.assertEqual(self.drawing.calls, self.NAMES)
        self.assertNotIn(threading.get_ident(), self.drawing.threads)
        for name in self.ALWAYS:
            with self.subTest(name):
                self.assertGreaterEqual(counts[name], 0)
        self.drawing.task = None

    def test_wrong_handles_are_refused(self):
        self.make_task()
        with self.assertRaises(TypeError) as raised:
            self.call("drawSamplePoses", helpers.KvPose(0, 0, 0), None)
        self.assertEqual(str(raised.exception),
                         "in method 'KvSonarLocalizationTask_drawSamplePoses', "
                         "argument 2 of type 'KvServerClient *'")


class Maps(WorldTest):
    def setUp(self):
        super().setUp()
        self.make_task()

    def test_unreadable_file_leaves_no_map(self):
        self.assertIsNone(self.task.readMapFromFile(self.world.getFileName("missing.map")))
        self.assertIsNone(self.task.getLumoMap())

    def test_maps_from_a_file_and_from_the_caller(self):
        self.assertIsNotNone(self.task.readMapFromFile(self.world.getMapFileName()))
        name = self.task.getMapName()
        self.assertEqual(name, self.world.getMapFileName())
        self.assertIsNotNone(self.task.readLumoMap(self.world.getMap()))
        # The string returned earlier is the script's own copy.
        self.task.readMapFromFile(self.world.getFileName("missing.map"))
        self.assertEqual(name, self.world.getMapFileName())


class BadArguments(WorldTest):
    def setUp(self):
        super().setUp()
        self.make_task()

    def test_errors_name_the_entry_argument_and_type(self):
        cases = [
            ("setNumSamples", (1.5,), TypeError,
             "in method 'KvSonarLocalizationTask_setNumSamples', argument 2 of type 'int'"),
            ("setNumSamples", (2 ** 40,), TypeError,
             "in method 'KvSonarLocalizationTask_setNumSamples', argument 2 of type 'int'"),
            ("setTriggerDelR", ("5",), TypeError,
             "in method 'KvSonarLocalizationTask_setTriggerDelR', argument 2 of type 'double'"),
            ("setVerboseFlag", (1.0,), TypeError,
             "in method 'KvSonarLocalizationTask_setVerboseFlag', argument 2 of type 'bool'"),
            ("setRobotPose", (None,), ValueError,
             "invalid null reference in method 'KvSonarLocalizationTask_setRobotPose', "
             "argument 2 of type 'KvPose'"),
            ("setRobotPose", (helpers.KvPose(0, 0, 0), None), ValueError,
             "invalid null reference in method 'KvSonarLocalizationTask_setRobotPose', "
             "argument 3 of type 'KvPose'"),
            ("getForceUpdateParams", (helpers.KvMatrix(3, 3), None, None, None, None), TypeError,
             "in method 'KvSonarLocalizationTask_getForceUpdateParams', "
             "argument 2 of type 'KvPose &'"),
            ("getForceUpdateParams", (helpers.KvPose(0, 0, 0), None, None, None, None), ValueError,
             "invalid null reference in method 'KvSonarLocalizationTask_getForceUpdateParams', "
             "argument 3 of type 'int &'"),
            ("localizeRobotAtHomeBlocking", (1.0,), NotImplementedError,
             "No matching function for overloaded "
             "'KvSonarLocalizationTask_localizeRobotAtHomeBlocking'"),
            ("setRobotPose", (helpers.KvMatrix(3, 3),), NotImplementedError,
             "No matching function for overloaded 'KvSonarLocalizationTask_setRobotPose'"),
            ("loadParamFile", (b"bytes",), TypeError,
             "in method 'KvSonarLocalizationTask_loadParamFile', argument 2 of type 'char const *'"),
        ]
        for name, args, error, text in cases:
            with self.subTest(name, args=args):
                with self.assertRaises(error) as raised:
                    self.call(name, *args)
                self.assertEqual(str(raised.exception), text)

    def test_none_for_every_pointer_argument(self):
        """None is a null pointer: each operation refuses it or does without,
        and a null callback is never stored for the task's thread to call."""
        drawings = ["drawRangePoints", "drawClosestLines", "drawBestRays", "drawSampleRays",
                    "drawSonarRays", "drawIntersections", "drawHistogram", "drawBestPoses",
                    "drawSamplePoses", "drawMCLVariance"]
        cases = [("loadParamFile", (None,), False),
                 ("saveParams", (None,), False),
                 ("readMapFromFile", (None,), None),
                 ("addFailedLocalizationCB", (None,), None),
                 ("remFailedLocalizationCB", (None,), None),
                 ("setFailedCallBack", (None,), None)]
        cases += [(name, (None, None), None) for name in drawings]
        for name, args, result in cases:
            with self.subTest(name):
                self.assertEqual(self.call(name, *args), result)
        self.assertEqual(self.task.getLumoMap(), self.world.getMap())
        heard = FailureRecorder()
        self.task.addFailedLocalizationCB(heard.getFunctor())
        self.task.setForceUpdateParams(200, 100.0, 100.0, 10.0)
        self.task.forceUpdatePose(helpers.KvPose(*Localization.NOWHERE))
        self.assertTrue(wait_until(heard.heard))
        self.task.remFailedLocalizationCB(heard.getFunctor())
        self.assertIsNone(self.call("readLumoMap", None))
        self.assertIsNone(self.task.getLumoMap())

    def test_none_references_and_poses_are_refused(self):
        pose = helpers.KvPose(0, 0, 0)
        cases = [("forceUpdatePose", (None,), "argument 2 of type 'KvPose'"),
                 ("scanToGlobalCoords", (pose, None),
                  "argument 3 of type 'std::vector< KvPose > &'"),
                 ("findMCLMeanVar", (None, helpers.KvMatrix(3, 3)), "argument 2 of type 'KvPose &'"),
                 ("findLocalizationMeanVar", (pose, None), "argument 3 of type 'KvMatrix &'"),
                 ("fillHistogram", (None, None, None), "argument 2 of type 'double *&'")]
        for name, args, text in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError) as raised:
                    self.call(name, *args)
                self.assertEqual(str(raised.exception), "invalid null reference in method '"
                                 + ENTRY + name + "', " + text)

    def test_none_robot_sonar_or_map_makes_a_refused_task(self):
        robot, sonar, map_ = self.world.getRobot(), self.world.getSonar(), self.world.getMap()
        for args in ((None, sonar, map_), (robot, None, map_), (robot, sonar, None),
                     (None, None, None)):
            with self.subTest(args=args):
                task = SonKestoPy.KvSonarLocalizationTask(*args)
                self.assertIsNone(task.getLumoMap())
                self.assertFalse(task.getInitializedFlag())
                task = None

    def test_numbers_convert_as_declared(self):
        self.call("setTriggerDelR", 5)
        self.assertEqual(self.task.getTriggerDelR(), 5.0)
        self.call("setVerboseFlag", 2)
        self.assertIs(self.task.getVerboseFlag(), True)
        self.call("setVerboseFlag", 0)
        self.assertIs(self.task.getVerboseFlag(), False)

    def test_const_getters_name_a_const_task(self):
        with self.assertRaises(TypeError) as raised:
            _SonKestoPy.KvSonarLocalizationTask_getStdX(helpers.KvPose(0, 0, 0))
        self.assertEqual(str(raised.exception),
                         "in method 'KvSonarLocalizationTask_getStdX', "
                         "argument 1 of type 'KvSonarLocalizationTask const *'")


class Lifetime(WorldTest):
    def test_delete_while_the_robot_runs(self):
        self.world.drive(300, 20)
        for _ in range(3):
            self.make_task()
            self.task.setRobotPose(helpers.KvPose(0, 0, 0), helpers.KvPose(100, 100, 10), 200)
            count = self.world.getCycleCount()
            self.assertTrue(wait_until(lambda: self.world.getCycleCount() > count + 2))
            self.task = None
            count = self.world.getCycleCount()
            self.assertTrue(wait_until(lambda: self.world.getCycleCount() > count + 2))

    def test_explicit_delete_then_release_deletes_once(self):
        handle = _SonKestoPy.new_KvSonarLocalizationTask(
            self.world.getRobot(), self.world.getSonar(), self.world.getMap())
        self.assertTrue(handle.own())
        _SonKestoPy.delete_KvSonarLocalizationTask(handle)
        self.assertFalse(handle.own())
        del handle

    def test_disowned_task_lives_until_deleted(self):
        task = self.make_task()
        task.this.disown()
        self.task = None
        self.assertEqual(task.getNumSamples(), task.getNumSamples())
        _SonKestoPy.delete_KvSonarLocalizationTask(task)


if __name__ == "__main__":
    unittest.main(verbosity=2)
