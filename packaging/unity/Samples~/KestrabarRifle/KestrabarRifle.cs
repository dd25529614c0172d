// KestrabarVR sample: put it on any object of the first scene.
//
// It keeps a list of the devices from the library's events, kicks on the
// fire button, sends the library's log into the Console and shuts the
// library down when the game quits, so every device stops and the library's
// threads end. In the Editor the binding calls the simulator build
// (KestrabarVR_API_x64_sim): the sample then adds simulated devices, so the
// scene runs without hardware. A built player calls the product library.
using System.Collections.Generic;
using KestrabarVR;
using UnityEngine;

public class KestrabarRifle : MonoBehaviour
{
    public string fireButton = "Fire1";
    public int simulatedDevices = 2;        // in the Editor (the simulator build)
    public float simulatorTimeScale = 1f;   // the simulated clock's speed

    // Device name -> linked now, kept up to date from the events.
    readonly Dictionary<string, bool> devices = new Dictionary<string, bool>();

    public IDictionary<string, bool> Devices { get { return devices; } }

    void Awake()
    {
        // The log arrives on the library's own thread; Debug.Log may be
        // called from there.
        Kestrabar.SetLogCallback(line => Debug.Log("KestrabarVR: " + line.TrimEnd()));
        if (Kestrabar.IsSimulator)
        {
            KestrabarSim.SetTimeScale(simulatorTimeScale);
            for (int i = 1; i <= simulatedDevices; ++i)
            {
                int id = KestrabarSim.AddDevice("KestrabarVR " + i.ToString("0000"), 0);
                KestrabarSim.SetBattery(id, 90 - 10 * i);
            }
        }
        Kestrabar.InitRifle();  // a second Play session initialises afresh after Shutdown
    }

    void Update()
    {
        KestrabarEvent e;
        while (Kestrabar.PollEvent(out e))
        {
            switch (e.Type)
            {
                case KestrabarEventType.DeviceRegistered:
                    devices[e.Device] = false;
                    break;
                case KestrabarEventType.DeviceLinked:
                    devices[e.Device] = true;
                    Debug.Log("KestrabarVR: " + e.Device + " linked");
                    break;
                case KestrabarEventType.DeviceUnlinked:
                    devices[e.Device] = false;
                    Debug.LogWarning("KestrabarVR: " + e.Device + " lost its link");
                    break;
                case KestrabarEventType.Battery:
                    Debug.Log("KestrabarVR: " + e.Device + " battery " + e.Value + "%");
                    break;
                case KestrabarEventType.Lost:
                    Debug.LogWarning("KestrabarVR: " + e.Value + " events were dropped");
                    break;
            }
        }
        if (Input.GetButtonDown(fireButton))
            Kestrabar.Shot(200, 120, 0.15f);  // kick 200, then rumble 120 for 0.15 s
    }

    void OnApplicationQuit()
    {
        // Before the scripts go: the library never calls the log back after
        // this returns. Then every device stops and the library ends.
        Kestrabar.SetLogCallback(null);
        Kestrabar.Shutdown();
    }
}
