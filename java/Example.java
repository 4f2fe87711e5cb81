package com.velorix.SonKesto;

/**
 * Localizing a robot from Java with the sonar localization binding. The
 * robot, its sonar and the map come from the test helper library, which
 * connects a robot to the fake controller over loopback; a program on a real
 * robot gets them from the robot library's own binding instead.
 *
 * Run from the build folder (after building):
 *   LD_LIBRARY_PATH=src/Lumo:src/BaseKesto:src/KvNetworking:src/SonKesto \
 *   java -Djava.library.path=java:tests/bindings \
 *     -cp java/classes:tests/bindings/classes com.velorix.SonKesto.Example
 */
public final class Example {
  public static void main(String[] args) throws InterruptedException {
    System.loadLibrary("SonKestoJava");
    System.loadLibrary("SonKestoTestHelpersJava");
    KvBindingTestWorld world = new KvBindingTestWorld();
    if (!world.connect()) throw new IllegalStateException("cannot connect to the fake controller");

    KvSonarLocalizationTask task = new KvSonarLocalizationTask(world.getRobot(), world.getSonar(),
        world.getMap());
    task.setNumSamples(500);
    KvPose home = new KvPose(0, 0, 0);
    KvPose spread = new KvPose(200, 200, 10);
    task.setRobotPose(asHandle(home), asHandle(spread), 500);
    world.drive(200, 0);
    Thread.sleep(500);
    System.out.printf("state %d, score %.2f%n", task.getState(), task.getLocalizationScore());

    // The task goes before the robot and map it uses.
    task.delete();
    spread.delete();
    home.delete();
    world.delete();
  }

  // The helper's pose class and the binding's pose handle name one object.
  private static SWIGTYPE_p_KvPose asHandle(KvPose pose) {
    return new SWIGTYPE_p_KvPose(KvPose.getCPtr(pose), false);
  }
}
