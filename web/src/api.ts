// The page's one client of the process's service: gRPC-Web in binary mode on the page's own
// origin, through the generated service description.
import { createClient } from "@connectrpc/connect";
import { createGrpcWebTransport } from "@connectrpc/connect-web";
import { Service } from "./gen/rpc_pb";

const transport = createGrpcWebTransport({ baseUrl: location.origin, useBinaryFormat: true });

export const client = createClient(Service, transport);
