// A stand-in for the console's alert viewer, started by the receiver's viewer launcher in
// tests: it writes what it was started with to the file named by SENTREL_TEST_VIEWER_OUT
// and, when SENTREL_TEST_VIEWER_COUNT is set, reports that alert count on UDP 8001.
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

public class SentrelViewer {
  public static void main(String[] args) throws Exception {
    StringBuilder report = new StringBuilder();
    report.append("classpath=").append(System.getProperty("java.class.path")).append('\n');
    report.append("cwd=").append(System.getProperty("user.dir")).append('\n');
    report.append("args=").append(args.length).append('\n');
    // The argument vector exactly as the process got it, one word per line.
    Path cmdline = Paths.get("/proc/self/cmdline");
    if (Files.exists(cmdline)) {
      String words = new String(Files.readAllBytes(cmdline), StandardCharsets.ISO_8859_1);
      for (String word : words.split("\0")) report.append("argv=").append(word).append('\n');
    }
    ProcessHandle.current().info().commandLine().ifPresent(
        line -> report.append("commandLine=").append(line).append('\n'));

    String count = System.getenv("SENTREL_TEST_VIEWER_COUNT");
    if (count != null) {
      byte[] datagram = ("<?xml version=\"1.0\"?><Command><Type>AlertCount</Type><Data>" + count
          + "</Data></Command>").getBytes(StandardCharsets.ISO_8859_1);
      try (DatagramSocket socket = new DatagramSocket()) {
        socket.send(new DatagramPacket(datagram, datagram.length, InetAddress.getByName("127.0.0.1"), 8001));
      }
    }

    String out = System.getenv("SENTREL_TEST_VIEWER_OUT");
    if (out != null) {
      Path target = Paths.get(out);
      Path partial = Paths.get(out + ".partial");
      Files.write(partial, report.toString().getBytes(StandardCharsets.ISO_8859_1));
      Files.move(partial, target);
    }
  }
}
