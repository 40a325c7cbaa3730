// Transient messages for every screen: toast.success(text), toast.error(text), and the plain,
// info, warning, loading and dismiss forms. The host is mounted once by the root view.
export { toast } from "sonner";
