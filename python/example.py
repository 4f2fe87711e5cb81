"""Localizing a robot from a Python script with the sonar localization
binding. The robot, its sonar and the map come from the test helper module,
which connects a robot to the fake controller over loopback; a script on a
real robot gets them from the robot library's own binding instead.

Run from the build folder:
  LD_LIBRARY_PATH=src/Lumo:src/BaseKesto:src/KvNetworking:src/SonKesto \\
  PYTHONPATH=python:tests/bindings python3 ../python/example.py
"""

import time

import SonKestoPy
import SonKestoTestHelpers as helpers

world = helpers.KvBindingTestWorld()
if not world.connect():
    raise SystemExit("cannot connect to the fake controller")

task = SonKestoPy.KvSonarLocalizationTask(world.getRobot(), world.getSonar(), world.getMap())
task.setNumSamples(500)
task.setRobotPose(helpers.KvPose(0, 0, 0), helpers.KvPose(200, 200, 10), 500)
world.drive(200, 0)
time.sleep(0.5)
pose = task.getCurrentLocaPose()
print("state %d, score %.2f, %d samples, pose (%.0f, %.0f, %.0f)" % (
    task.getState(), task.getLocalizationScore(), len(task.getCurrentSamplePoses()),
    pose.getX(), pose.getY(), pose.getTh()))

# The task goes before the robot and map it uses.
del task
del world
