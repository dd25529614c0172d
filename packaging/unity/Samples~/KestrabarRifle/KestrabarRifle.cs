// KestrabarVR sample: put it on any object of the first scene.
//
// It keeps a list of the devices from the library's events, kicks on fire,
// sends the library's log into the Console at its levels and shuts the
// library down when the game quits, so every device stops and the library's
// threads end. In the Editor the binding calls the simulator build
// (KestrabarVR_API_x64_sim): the sample then adds simulated devices, so the
// scene runs without hardware. A built player calls the product library.
//
// Fire comes from the Input System package when the project uses it
// (ENABLE_INPUT_SYSTEM, Player Settings, Active Input Handling), else from
// the Input Manager's "Fire1" button. The package has libraries for the
// Editor and Windows x64 and Linux x64 players only: elsewhere the sample
// compiles to nothing.
#if UNITY_EDITOR || UNITY_STANDALONE_WIN || UNITY_STANDALONE_LINUX
using System.Collections.Generic;
using KestrabarVR;
using UnityEngine;
#if ENABLE_INPUT_SYSTEM
using UnityEngine.InputSystem;
#endif

public class KestrabarRifle : MonoBehaviour
{
#if ENABLE_INPUT_SYSTEM
    // Add bindings in the Inspector (a gamepad's or an XR controller's trigger).
    public InputAction fireAction = new InputAction("Fire", InputActionType.Button, "<Mouse>/leftButton");
#else
    public string fireButton = "Fire1";
#endif
    public int simulatedDevices = 2;        // in the Editor (the simulator build)
    public float simulatorTimeScale = 1f;   // the simulated clock's speed

    // Device name -> linked now, kept up to date from the events.
    readonly Dictionary<string, bool> devices = new Dictionary<string, bool>();

    public IDictionary<string, bool> Devices { get { return devices; } }

    // The library's log into the Console, by level. It arrives on the
    // library's own thread; Debug.Log may be called from there.
    public static void LogLine(KestrabarLogLevel level, string line)
    {
        string text = "KestrabarVR: " + line;
        if (level >= KestrabarLogLevel.Error) Debug.LogError(text);
        else if (level == KestrabarLogLevel.Warning) Debug.LogWarning(text);
        else Debug.Log(text);
    }

    void Awake()
    {
        Kestrabar.SetLogHandler(LogLine);  // info and above: no line per command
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

#if ENABLE_INPUT_SYSTEM
    void OnEnable()
    {
        fireAction.Enable();
    }

    void OnDisable()
    {
        fireAction.Disable();
    }
#endif

    bool FirePressed()
    {
#if ENABLE_INPUT_SYSTEM
        return fireAction.triggered;
#else
        return Input.GetButtonDown(fireButton);
#endif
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
        if (FirePressed())
            Kestrabar.Shot(200, 120, 0.15f);  // kick 200, then rumble 120 for 0.15 s
    }

    void OnApplicationQuit()
    {
        // Before the scripts go: the library never calls the log back after
        // this returns. Then every device stops and the library ends.
        Kestrabar.SetLogHandler(null);
        Kestrabar.Shutdown();
    }
}
#endif
